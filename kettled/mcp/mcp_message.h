#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kettle::MCPServer {

/// One JSON-RPC request read from a line of input.
struct Message {
    /// The `id` member exactly as the client wrote it (its JSON text, surrounding blanks
    /// removed), so that the reply carries the same value and the same spelling: an integer too
    /// large for 64 bits or an exponent form comes back untouched. Always a text, a number a
    /// double holds, or null. Empty for a notification.
    std::string rawID;
    std::string method;     ///< empty when missing or not text
    nlohmann::json params;  ///< always an object
    bool isNotification() const { return rawID.empty(); }
};

/// Lines nested deeper than this are not read: the reply would echo the nesting back, and
/// nothing a client legitimately sends comes near it.
inline constexpr std::size_t maxNesting = 128;

/// A JSON object that is no request: its id is not one JSON-RPC allows (true or false, an array,
/// an object, a number beyond what a double holds). Its answer carries the id null.
struct InvalidRequest {};

/// The elements of a JSON-RPC batch in order; an element that is no request (not an object, or
/// an invalid request) is nothing.
using Batch = std::vector<std::optional<Message>>;

/// Reads one line: one message (a JSON object), an invalid request, a batch (a JSON array), or
/// nothing for a line that is empty, not JSON, nested too deeply, or none of these. A number
/// too large for a double reads as null: the line is still JSON, and its request is owed an
/// answer.
std::variant<std::monostate, Message, InvalidRequest, Batch> parseLine(std::string_view line);

/// Reads one line that must hold a single message. Nothing for anything `parseLine` does not
/// read as one message.
std::optional<Message> parseMessage(std::string_view line);

/// The JSON text of the member `key` of the object text `object` (which must be valid JSON),
/// as written; the last one when the key repeats. Nothing when there is no such member.
std::optional<std::string_view> rawMember(std::string_view object, std::string_view key);

/// How deeply arrays and objects nest in `text`, counting only brackets outside strings.
std::size_t nestingDepth(std::string_view text);

/// One reply line: {"id": rawID, "jsonrpc": "2.0"} plus the members of `body` ("result" or
/// "error"), compact, keys sorted, "/" not escaped, ending in a newline. Text that is not
/// UTF-8 is replaced by U+FFFD rather than losing the reply. Nothing when it cannot be encoded.
std::optional<std::string> encodeReply(std::string_view rawID, const nlohmann::json& body);

/// {"code": code, "message": message}, the `error` member of a reply.
nlohmann::json errorObject(int code, const std::string& message);

/// The JSON-RPC code for a method this server does not implement.
inline constexpr int methodNotFound = -32601;

/// The JSON-RPC code for a message that is not a request: an empty batch, a batch element that
/// is not an object, an id no request may carry. Its replies carry the id null.
inline constexpr int invalidRequest = -32600;

/// The JSON-RPC code for input that could not be read: a line too long to hold. Its replies
/// carry the id null.
inline constexpr int parseError = -32700;

}  // namespace kettle::MCPServer
