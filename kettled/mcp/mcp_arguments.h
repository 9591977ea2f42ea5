#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// How the tools read their arguments. An argument that is absent (or null) takes its default;
/// one that is present with a type its schema does not allow is an error naming the argument and
/// the type it must have, so that a mistyped `keep_apps` never runs as its default. Numbers may
/// also come as texts that read completely as decimal numbers, and flags as numbers (0 is
/// false), since clients send those forms.
namespace kettle::MCPServer {

/// The text `key`, which must be present and not empty: otherwise throws UserError "a required
/// argument is missing", or "<key> must be a string" for a value of another type.
std::string requiredText(const nlohmann::json& arguments, const char* key);

/// A JSON number, or a text that reads completely as a decimal number ("30", "2.5", "1e2");
/// `fallback` when absent. Anything else, and a value that is not finite, throws "<key> must be
/// a number".
double number(const nlohmann::json& arguments, const char* key, double fallback);

/// A JSON Boolean, or a number (0 is false, anything else true); `fallback` when absent.
/// Anything else throws "<key> must be a boolean".
bool flag(const nlohmann::json& arguments, const char* key, bool fallback);

/// A text; `fallback` when absent. Anything else throws "<key> must be a string".
std::string text(const nlohmann::json& arguments, const char* key, const std::string& fallback);

/// The devices a request accepts: a list of texts as it stands, one text as a one-element list,
/// ["iphone"] when absent. Anything else throws "<key> must be a string or a list of strings".
std::vector<std::string> deviceList(const nlohmann::json& arguments, const char* key);

}  // namespace kettle::MCPServer
