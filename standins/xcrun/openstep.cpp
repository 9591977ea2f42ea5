/*
 * Turns a JSON value into old-style property-list text by walking it recursively. openStepText
 * starts render at level 0, render lays out objects and arrays and passes keys and strings to
 * quoted, and quoted takes non-ASCII text apart with nextCodePoint. No state is kept between
 * calls: the nesting level travels down as an argument.
 */
#include "openstep.h"

#include <cctype>
#include <cstdio>

namespace standin {

namespace {

std::string indent(int level) {
    return std::string(static_cast<size_t>(level) * 4, ' ');
}

/// Decodes one UTF-8 sequence at `at` (advancing it); invalid bytes read as U+FFFD.
char32_t nextCodePoint(const std::string& text, size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : lead & 0x1Fu;
    // A stray continuation byte has already been consumed here, so the loop in quoted moves on
    // even over invalid text.
    if (lead >= 0x80 && extra == 0) return 0xFFFD;
    for (; extra > 0; --extra) {
        // A cut-off sequence leaves the offending byte unread, so it is decoded afresh as the
        // start of the next character.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            return 0xFFFD;
        code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
    }
    return code;
}

std::string quoted(const std::string& text) {
    // An empty string must be quoted, since without quotes nothing would be printed for it.
    bool plain = !text.empty();
    for (unsigned char c : text) plain = plain && (std::isalnum(c) || c == '_');
    if (plain) return text;
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            ++at;
            if (c == '"' || c == '\\')
                out += {'\\', static_cast<char>(c)};
            else if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else
                out += static_cast<char>(c);
            continue;
        }
        char32_t code = nextCodePoint(text, at);
        auto unit = [&](unsigned value) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\U%04x", value);
            out += escape;
        };
        // Escapes hold four hex digits, so larger code points become a surrogate pair: U+1F600
        // minus 0x10000 is 0xF600, giving \Ud83d and \Ude00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + static_cast<unsigned>(code >> 10));
            unit(0xDC00 + static_cast<unsigned>(code & 0x3FF));
        } else {
            unit(static_cast<unsigned>(code));
        }
    }
    return out + "\"";
}

std::string render(const nlohmann::json& value, int level) {
    if (value.is_object()) {
        std::string text = "{\n";
        for (const auto& [key, item] : value.items()) {
            text += indent(level + 1) + quoted(key) + " = ";
            // A nested object or array gets the indentation a second time, between the equals sign
            // and its opening bracket.
            if (item.is_structured()) text += indent(level + 1);
            text += render(item, level + 1) + ";\n";
        }
        return text + indent(level) + "}";
    }
    if (value.is_array()) {
        std::string text = "(\n";
        for (size_t i = 0; i < value.size(); ++i) {
            text += indent(level + 1) + render(value[i], level + 1) +
                    (i + 1 < value.size() ? ",\n" : "\n");
        }
        return text + indent(level) + ")";
    }
    if (value.is_string()) return quoted(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return value.dump();
    // Null ends up here and prints as a quoted empty string.
    return "\"\"";
}

}  // namespace

std::string openStepText(const nlohmann::json& value) {
    return render(value, 0) + "\n";
}

}  // namespace standin
