#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

/// How the tools read their arguments. Clients send numbers and flags as text and flags as
/// numbers, so
/// the readers accept those forms and fall back to a default for anything else; only a missing
/// required text is an error.
namespace kettle::MCPServer {

/// `value` when it is a non-empty text; otherwise throws QueueError "a required argument is
/// missing". A missing member arrives as null.
std::string string(const nlohmann::json& value);

/// A JSON number, or a text that reads completely as a decimal number ("30", "2.5", "1e2");
/// otherwise `fallback`. A value that is not finite also gives `fallback`.
double number(const nlohmann::json& value, double fallback);

/// A JSON Boolean, a number (0 is false, anything else true), or the text "true" or "false" in
/// any letter case; otherwise `fallback`.
bool flag(const nlohmann::json& value, bool fallback);

/// `value` when it is a text, otherwise `fallback`.
std::string text(const nlohmann::json& value, const std::string& fallback);

/// The devices a request accepts: a list of texts as it stands, one text as a one-element list,
/// anything else ["iphone"].
std::vector<std::string> deviceList(const nlohmann::json& value);

/// The member `key` of the argument map, null when it is missing.
const nlohmann::json& argument(const nlohmann::json& arguments, const char* key);

}  // namespace kettle::MCPServer
