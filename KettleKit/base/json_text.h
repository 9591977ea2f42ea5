#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Where the members of a JSON object lie in the text of a file that a user also edits, so that
/// one member can be added or taken away without rewriting the rest. The text must already have
/// been read by a JSON parser (comments allowed): these scans trust its shape.
namespace kettle::JSONText {

/// One member of an object, as offsets into the text.
struct Member {
    std::string key;         ///< decoded
    std::size_t keyStart;    ///< at the key's opening quote
    std::size_t valueStart;  ///< at the value's first character
    std::size_t valueEnd;    ///< just past the value's last character
};

struct Object {
    std::size_t open;   ///< at "{"
    std::size_t close;  ///< at "}"
    std::vector<Member> members;

    /// The last member called `key`, which is the one a parser keeps.
    const Member* find(std::string_view key) const;

    /// How many members are called `key`.
    std::size_t count(std::string_view key) const;
};

/// `i` is at an opening quote: the index just past the closing one (or the end).
std::size_t endOfString(std::string_view text, std::size_t i);

/// `i` is at the first character of a value of JSON text (comments allowed): the index just
/// past its last character.
std::size_t endOfValue(std::string_view text, std::size_t i);

/// The first index at or after `i` that is neither a blank nor inside a comment ("//" to the
/// end of the line, or "/* … */").
std::size_t skipBlanksAndComments(std::string_view text, std::size_t i);

/// The object whose "{" is at `open`; nothing when there is none there.
std::optional<Object> objectAt(std::string_view text, std::size_t open);

/// The object the whole text holds (after a byte order mark, blanks and comments).
std::optional<Object> rootObject(std::string_view text);

/// `text` with `member` ("\"key\": value") added after the last member of `object`, on a line
/// of its own indented as that member is when the object spreads over lines.
std::string appendMember(std::string_view text, const Object& object, std::string_view member);

/// `text` without the member `index` of `object` and the comma that separated it, keeping the
/// comments around it.
std::string removeMember(std::string_view text, const Object& object, std::size_t index);

/// How deeply arrays and objects nest in `text`, counting only brackets outside strings and
/// comments. Copying or comparing a parsed value recurses once per level, so deeper texts are
/// refused before they are parsed.
std::size_t nestingDepth(std::string_view text);

/// The 1-based line of the byte at `offset`.
std::size_t lineOf(std::string_view text, std::size_t offset);

}  // namespace kettle::JSONText
