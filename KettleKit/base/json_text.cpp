/*
 * Scans JSON text by offset, so that an edit touches one member and leaves the user's layout and
 * comments as they were. rootObject finds the outer brace and objectAt records where each member's
 * key and value lie; appendMember and removeMember then cut or insert at those offsets. The
 * offsets fit only the text they were taken from, so after an edit the object must be scanned
 * again before the next one. nestingDepth needs no such scan and can run on text that is not
 * parsed yet.
 */
#include "base/json_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kettle::JSONText {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<std::string> decodedKey(std::string_view quoted) {
    const auto key = nlohmann::json::parse(quoted, nullptr, false);
    if (!key.is_string()) return std::nullopt;
    return key.get<std::string>();
}

/// The start of the run of blanks that ends at `end`, not reaching back before `floor`.
std::size_t blanksBefore(std::string_view text, std::size_t end, std::size_t floor) {
    while (end > floor && isBlank(text[end - 1])) --end;
    return end;
}

}  // namespace

std::size_t endOfString(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped character, so that \" does not end the string. A backslash at
            // the very end moves past the text, which is why the fallthrough returns the size and
            // not `i`.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

std::size_t endOfValue(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return endOfString(text, i);
    if (text[i] == '{' || text[i] == '[') {
        std::size_t depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                // Strings and comments are skipped whole, since a bracket inside one must not
                // change the depth.
                i = endOfString(text, i);
                continue;
            }
            if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
                i = skipBlanksAndComments(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            // The scan starts on an opening bracket, so depth is at least 1 when a closing one is
            // met and cannot wrap. In [1, [2]] it goes 1, 2, 1, 0, and the end is just past the
            // last bracket.
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    // A number, true, false or null has no closing mark: it runs up to a blank, a comma, a closing
    // bracket or the slash that begins a comment.
    while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']' && text[i] != '/') {
        ++i;
    }
    return i;
}

const Member* Object::find(std::string_view key) const {
    const Member* found = nullptr;
    for (const auto& member : members) {
        // Does not stop at the first match, so a later duplicate wins. The pointer leads into
        // `members` and is lost when that vector changes.
        if (member.key == key) found = &member;
    }
    return found;
}

std::size_t Object::count(std::string_view key) const {
    return static_cast<std::size_t>(std::count_if(
        members.begin(), members.end(), [key](const Member& member) { return member.key == key; }));
}

std::size_t skipBlanksAndComments(std::string_view text, std::size_t i) {
    // Loops because blanks and comments may alternate; an unclosed comment runs to the end of the
    // text.
    while (i < text.size()) {
        if (isBlank(text[i])) {
            ++i;
        } else if (text.substr(i, 2) == "//") {
            const auto end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.substr(i, 2) == "/*") {
            const auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

std::optional<Object> objectAt(std::string_view text, std::size_t open) {
    if (open >= text.size() || text[open] != '{') return std::nullopt;
    // `close` is a placeholder until the closing brace has been found.
    Object object{open, 0, {}};
    std::size_t i = skipBlanksAndComments(text, open + 1);
    while (i < text.size() && text[i] == '"') {
        const std::size_t keyEnd = endOfString(text, i);
        auto key = decodedKey(text.substr(i, keyEnd - i));
        std::size_t colon = skipBlanksAndComments(text, keyEnd);
        if (!key || colon >= text.size() || text[colon] != ':') return std::nullopt;
        const std::size_t valueStart = skipBlanksAndComments(text, colon + 1);
        const std::size_t valueEnd = endOfValue(text, valueStart);
        object.members.push_back({std::move(*key), i, valueStart, valueEnd});
        i = skipBlanksAndComments(text, valueEnd);
        // The comma is optional to this scan, so it also takes a trailing comma before the brace.
        if (i < text.size() && text[i] == ',') i = skipBlanksAndComments(text, i + 1);
    }
    if (i >= text.size() || text[i] != '}') return std::nullopt;
    object.close = i;
    return object;
}

std::optional<Object> rootObject(std::string_view text) {
    // The UTF-8 byte order mark is three bytes long; offsets still count from the start of the
    // text, mark included.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return objectAt(text, skipBlanksAndComments(text, start));
}

std::string appendMember(std::string_view text, const Object& object, std::string_view member) {
    std::string result(text);
    if (object.members.empty()) {
        result.insert(object.open + 1, member);
        return result;
    }
    const auto& last = object.members.back();
    // On a line of its own, indented as the last member's line is, when that member starts a
    // line; otherwise after a blank.
    std::string_view lead = " ";
    // A line break before the object's own brace says nothing about its members, so it must lie
    // after `open`.
    if (const auto lineBreak = text.rfind('\n', last.keyStart);
        lineBreak != std::string_view::npos && lineBreak > object.open) {
        std::size_t indentEnd = lineBreak + 1;
        while (indentEnd < last.keyStart && (text[indentEnd] == ' ' || text[indentEnd] == '\t')) {
            ++indentEnd;
        }
        // The lead holds the line break and the indentation: adding "b": 2 after a member indented
        // by two blanks inserts a comma, a newline, two blanks and the member.
        lead = text.substr(lineBreak, indentEnd - lineBreak);
    }
    std::string inserted = ",";
    inserted += lead;
    inserted += member;
    // The comma goes directly after the value, where it cannot fall inside a "//" comment that
    // follows on the line.
    result.insert(last.valueEnd, inserted);
    return result;
}

// `index` must be below the number of members; it is not checked here.
std::string removeMember(std::string_view text, const Object& object, std::size_t index) {
    std::string result(text);
    const auto& member = object.members[index];
    if (index > 0) {
        // The comma after the member before, and the blanks that lead to this one: comments
        // between them are someone's notes and stay.
        const std::size_t comma = skipBlanksAndComments(text, object.members[index - 1].valueEnd);
        const std::size_t start = blanksBefore(text, member.keyStart, comma + 1);
        // The later range is erased first, so that `comma` is still a valid offset for the second
        // erase. For index 1 of {"a": 1, "b": 2}, bytes 8 to 14 go, then the comma at 7, leaving
        // {"a": 1}.
        result.erase(start, member.valueEnd - start);
        result.erase(comma, 1);
        return result;
    }
    if (object.members.size() == 1) {
        // The blanks that led to it go too, so the object closes where its line did.
        const std::size_t start = blanksBefore(text, member.keyStart, object.open + 1);
        result.erase(start, member.valueEnd - start);
        return result;
    }
    // The first of several members takes the comma after it and the blanks that follow, so the
    // next key moves into its place: {"a": 1, "b": 2} becomes {"b": 2}.
    const std::size_t comma = skipBlanksAndComments(text, member.valueEnd);
    std::size_t end = comma + 1;
    while (end < text.size() && isBlank(text[end])) ++end;
    result.erase(member.keyStart, end - member.keyStart);
    return result;
}

std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = endOfString(text, i);
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            i = skipBlanksAndComments(text, i);
        } else {
            if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
            // The text may be malformed here, and the test keeps a stray closing bracket from
            // wrapping the unsigned depth.
            if ((c == '}' || c == ']') && depth > 0) --depth;
            ++i;
        }
    }
    return deepest;
}

std::size_t lineOf(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
    }
    return line;
}

}  // namespace kettle::JSONText
