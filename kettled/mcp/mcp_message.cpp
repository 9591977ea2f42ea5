#include "mcp/mcp_message.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/json_text.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skipBlanks(std::string_view text, std::size_t i) {
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

// `endOfValue` reads only texts already parsed as strict JSON, where the comments it allows
// cannot occur; strings end alike in both dialects.
using JSONText::endOfString;
using JSONText::endOfValue;

/// Whether the quoted key text `quoted` (quotes included) names `key`, escapes decoded.
bool keyEquals(std::string_view quoted, std::string_view key) {
    const std::string_view inner = quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    const json decoded = json::parse(quoted, nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    // One switch per character rather than a chain of comparisons: the fuzzer's build traces
    // every comparison, and this scan runs over every byte a client sends.
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                i = endOfString(text, i) - 1;
                break;
            case '{':
            case '[':
                deepest = std::max(deepest, ++depth);
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

std::optional<std::string_view> rawMember(std::string_view object, std::string_view key) {
    std::optional<std::string_view> found;
    std::size_t i = skipBlanks(object, 0);
    if (i >= object.size() || object[i] != '{') return found;
    i = skipBlanks(object, i + 1);
    while (i < object.size() && object[i] == '"') {
        const std::size_t keyEnd = endOfString(object, i);
        const std::string_view quotedKey = object.substr(i, keyEnd - i);
        i = skipBlanks(object, keyEnd);
        if (i >= object.size() || object[i] != ':') break;
        const std::size_t valueStart = skipBlanks(object, i + 1);
        const std::size_t valueEnd = endOfValue(object, valueStart);
        if (keyEquals(quotedKey, key)) {
            found = object.substr(valueStart, valueEnd - valueStart);
        }
        i = skipBlanks(object, valueEnd);
        if (i >= object.size() || object[i] != ',') break;
        i = skipBlanks(object, i + 1);
    }
    return found;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Whether `token` is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberToken(std::string_view token) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && isDigit(token[i])) ++i;
        return i - start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == token.size();
}

/// Whether the JSON number `token` lies beyond what a double holds.
bool isBeyondDouble(std::string_view token) {
    // The shortest such number is 1e309: a line of short numbers costs no conversions.
    if (token.size() < 5) return false;
    // strtod reads exactly this text: the grammar is checked, and the C locale's point is ".".
    const std::string terminated(token);
    return std::isinf(std::strtod(terminated.c_str(), nullptr));
}

/// `line` with every number beyond what a double holds written as null, or nothing when it has
/// none. The JSON reader refuses such a number, and with it the whole line.
std::optional<std::string> hugeNumbersAsNull(std::string_view line) {
    std::string rewritten;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '"') {
            i = endOfString(line, i);
            continue;
        }
        if (line[i] != '-' && !isDigit(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && (isDigit(line[i]) || line[i] == '-' || line[i] == '+' ||
                                   line[i] == '.' || line[i] == 'e' || line[i] == 'E')) {
            ++i;
        }
        const auto token = line.substr(start, i - start);
        if (isNumberToken(token) && isBeyondDouble(token)) {
            rewritten.append(line.substr(copied, start - copied));
            rewritten.append("null");
            copied = i;
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    rewritten.append(line.substr(copied));
    return rewritten;
}

/// Whether an `id` member, read as `id` from the raw text `raw`, is one a request may carry.
bool isRequestID(const json& id, std::string_view raw) {
    // A number beyond double range was read as null; only a written null is one.
    return id.is_string() || id.is_number() || (id.is_null() && raw == "null");
}

/// The message in the object `value`, whose JSON text as the client wrote it is `raw`; nothing
/// when its id is none a request may carry.
std::optional<Message> messageFrom(json& value, std::string_view raw) {
    Message message;
    if (auto id = value.find("id"); id != value.end()) {
        // The parser accepted the text, so the scan below finds the member it found.
        message.rawID = std::string(rawMember(raw, "id").value_or("null"));
        if (!isRequestID(*id, message.rawID)) return std::nullopt;
    }
    if (auto method = value.find("method"); method != value.end() && method->is_string()) {
        message.method = method->get<std::string>();
    }
    if (auto params = value.find("params"); params != value.end() && params->is_object()) {
        message.params = std::move(*params);
    } else {
        message.params = json::object();
    }
    return message;
}

/// The JSON texts of the elements of the array text `array` (which must be valid JSON), as
/// written.
std::vector<std::string_view> rawElements(std::string_view array) {
    std::vector<std::string_view> elements;
    std::size_t i = skipBlanks(array, 0);
    if (i >= array.size() || array[i] != '[') return elements;
    i = skipBlanks(array, i + 1);
    while (i < array.size() && array[i] != ']') {
        const std::size_t end = endOfValue(array, i);
        elements.push_back(array.substr(i, end - i));
        i = skipBlanks(array, end);
        if (i >= array.size() || array[i] != ',') break;
        i = skipBlanks(array, i + 1);
    }
    return elements;
}

Batch batchFrom(json& array, std::string_view raw) {
    auto texts = rawElements(raw);
    // Only an array the scan misread would differ; its ids then come back re-encoded.
    std::vector<std::string> reencoded;
    if (texts.size() != array.size()) {
        texts.clear();
        for (const auto& element : array) {
            reencoded.push_back(element.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        texts.assign(reencoded.begin(), reencoded.end());
    }
    Batch batch;
    batch.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (array[i].is_object()) {
            batch.push_back(messageFrom(array[i], texts[i]));
        } else {
            batch.emplace_back(std::nullopt);
        }
    }
    return batch;
}

}  // namespace

std::variant<std::monostate, Message, InvalidRequest, Batch> parseLine(std::string_view line) {
    if (line.empty() || nestingDepth(line) > maxNesting) return std::monostate();
    // The parser itself skips one byte order mark (and no second one), so it reads the line
    // as it came; the scans for raw ids skip the same mark. Numbers become null in place, so
    // the raw scans of the line as written find the same members and elements.
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) {
        if (const auto readable = hugeNumbersAsNull(line)) {
            value = json::parse(*readable, nullptr, false);
        }
        if (value.is_discarded()) return std::monostate();
    }
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (value.is_object()) {
        auto message = messageFrom(value, line);
        if (!message) return InvalidRequest();
        return std::move(*message);
    }
    if (value.is_array()) return batchFrom(value, line);
    return std::monostate();
}

std::optional<Message> parseMessage(std::string_view line) {
    auto parsed = parseLine(line);
    if (auto* message = std::get_if<Message>(&parsed)) return std::move(*message);
    return std::nullopt;
}

std::optional<std::string> encodeReply(std::string_view rawID, const json& body) {
    // Members in sorted order, as every other JSON Kettle writes; the id goes in as written.
    std::map<std::string, std::string> members;
    try {
        if (body.is_object()) {
            for (const auto& [key, value] : body.items()) {
                members[key] = value.dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    members["id"] = std::string(rawID);
    members["jsonrpc"] = "\"2.0\"";
    std::string line = "{";
    for (const auto& [key, text] : members) {
        if (line.size() > 1) line += ',';
        line += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
        line += ':';
        line += text;
    }
    line += "}\n";
    return line;
}

json errorObject(int code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

}  // namespace kettle::MCPServer
