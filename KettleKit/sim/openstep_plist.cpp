/*
 * Parses OpenStep property list text into JSON by recursive descent over a single cursor.
 * `parseValue` picks a reader from the next character, and dictionaries and arrays call back into
 * it one level deeper. Scalars all come out as strings, numbers and data included, so the caller
 * does the typing. Any syntax error throws `Malformed`, which `parse` turns into an empty result,
 * so no partial document gets out.
 */
#include "sim/openstep_plist.h"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kettle::OpenStepPlist {

namespace {

/// Deep nesting is refused rather than recursed into without bound.
constexpr int kMaxDepth = 256;

// Carries no detail: it only unwinds from any depth to `parse`.
struct Malformed {};

class Parser {
  public:
    // Keeps a view, not a copy, so the text must outlive the parser; `parse` uses it up within one
    // expression.
    explicit Parser(std::string_view text) : text_(text) {}

    nlohmann::json document() {
        auto value = parseValue(0);
        skipSpace();
        // Space and comments may follow the top value, but anything else refuses the whole text.
        if (at_ != text_.size()) throw Malformed{};
        return value;
    }

  private:
    std::string_view text_;
    size_t at_ = 0;

    bool atEnd() const { return at_ >= text_.size(); }
    // The '\0' returned at the end matches no delimiter, so callers fall into their error path
    // without a separate check.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }

    void expect(char c) {
        skipSpace();
        if (peek() != c) throw Malformed{};
        ++at_;
    }

    void skipSpace() {
        while (!atEnd()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                while (!atEnd() && text_[at_] != '\n') ++at_;
            } else if (text_.substr(at_, 2) == "/*") {
                const auto end = text_.find("*/", at_ + 2);
                // An unclosed block comment is an error, while a line comment may simply run to
                // the end of the text.
                if (end == std::string_view::npos) throw Malformed{};
                at_ = end + 2;
            } else {
                return;
            }
        }
    }

    static bool isBare(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    nlohmann::json parseValue(int depth) {
        // The top value has depth 0, so depth 256 is still accepted and 257 refused.
        if (depth > kMaxDepth) throw Malformed{};
        skipSpace();
        switch (peek()) {
            case '{':
                return parseDictionary(depth);
            case '(':
                return parseArray(depth);
            case '<':
                return parseData();
            case '"':
            case '\'':
                return parseQuoted();
            default:
                return parseBare();
        }
    }

    nlohmann::json parseDictionary(int depth) {
        ++at_;
        auto object = nlohmann::json::object();
        while (true) {
            skipSpace();
            if (peek() == '}') {
                ++at_;
                return object;
            }
            auto key = parseValue(depth + 1);
            if (!key.is_string()) throw Malformed{};
            expect('=');
            // A repeated key keeps its last value. The ';' is required even after the last pair:
            // {a = 1;} parses and {a = 1} does not.
            object[key.get<std::string>()] = parseValue(depth + 1);
            expect(';');
        }
    }

    nlohmann::json parseArray(int depth) {
        ++at_;
        auto array = nlohmann::json::array();
        skipSpace();
        if (peek() == ')') {
            ++at_;
            return array;
        }
        while (true) {
            array.push_back(parseValue(depth + 1));
            skipSpace();
            if (peek() == ')') {
                ++at_;
                return array;
            }
            expect(',');
            skipSpace();
            if (peek() == ')') {  // a trailing comma is allowed
                ++at_;
                return array;
            }
        }
    }

    // Gives the hex digits as a string, not decoded bytes: <0fbd 77> becomes "0fbd77". Two digits
    // make a byte, so an odd count is refused.
    nlohmann::json parseData() {
        ++at_;
        std::string hex;
        while (true) {
            skipSpace();
            if (atEnd()) throw Malformed{};
            const char c = text_[at_++];
            if (c == '>') break;
            if (!std::isxdigit(static_cast<unsigned char>(c))) throw Malformed{};
            hex += c;
        }
        if (hex.size() % 2 != 0) throw Malformed{};
        return hex;
    }

    nlohmann::json parseBare() {
        const size_t start = at_;
        while (!atEnd() && isBare(text_[at_])) ++at_;
        // An empty word means a character no value can start with, or the end of the text; this is
        // also how empty input fails.
        if (at_ == start) throw Malformed{};
        return std::string(text_.substr(start, at_ - start));
    }

    // Expects a valid code point. The callers ensure it: octal escapes reach at most 511, and
    // `unicodeEscape` returns no surrogates. For example, 0xE9 becomes the bytes C3 A9.
    static void appendUTF8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Takes exactly `count` digits; fewer are malformed.
    uint32_t hexDigits(size_t count) {
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            if (atEnd() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
                throw Malformed{};
            }
            const char c = text_[at_++];
            // The comparisons rely on ASCII order, with digits before capitals and capitals before
            // small letters.
            const uint32_t digit = c <= '9'   ? static_cast<uint32_t>(c - '0')
                                   : c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                              : static_cast<uint32_t>(c - 'a' + 10);
            value = value * 16 + digit;
        }
        return value;
    }

    /// \Uxxxx, with a following low surrogate joined to a high one.
    uint32_t unicodeEscape() {
        uint32_t code = hexDigits(4);
        // \Ud83d\Ude00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\U") {
            const size_t save = at_;
            at_ += 2;
            const uint32_t low = hexDigits(4);
            if (low >= 0xDC00 && low < 0xE000)
                return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            // The second escape was not a low surrogate, so the cursor goes back and it is read as
            // a character of its own.
            at_ = save;
        }
        // UTF-8 cannot encode a lone surrogate, so the replacement character takes its place.
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        return code;
    }

    // Ends only at the kind of quote that opened it; the other kind and raw line breaks are kept
    // as text.
    nlohmann::json parseQuoted() {
        const char quote = text_[at_++];
        std::string out;
        while (true) {
            if (atEnd()) throw Malformed{};
            const char c = text_[at_++];
            if (c == quote) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) throw Malformed{};
            const char escaped = text_[at_++];
            switch (escaped) {
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'U':
                case 'u':
                    appendUTF8(out, unicodeEscape());
                    break;
                default:
                    if (escaped >= '0' && escaped <= '7') {
                        uint32_t code = static_cast<uint32_t>(escaped - '0');
                        // At most three octal digits form one code point: \101 runs 1, 8, 65 and
                        // gives "A". A following digit is plain text.
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) {
                            code = code * 8 + static_cast<uint32_t>(text_[at_++] - '0');
                        }
                        appendUTF8(out, code);
                    } else {
                        out += escaped;  // \" \\ \' and any other character stand for themselves
                    }
            }
        }
    }
};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) {
    try {
        return Parser(text).document();
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

}  // namespace kettle::OpenStepPlist
