#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace kettle {

/// A kind of character a scanner steps over.
using CharacterKind = bool (*)(char);

bool isASCIIDigit(char c);
/// 0-9 and A-F: how CoreSimulator writes a UDID.
bool isUpperHexDigit(char c);
/// Blank, tab, line feed, carriage return, vertical tab, form feed.
bool isBlankOrLineEnd(char c);

/// Reads a text from left to right, for the fixed shapes Kettle picks out of tool output. Each
/// step only moves forward and looks at each byte it passes once, so a search written with it is
/// linear in the text, whatever the tool printed: a library regular expression recurses per
/// character and takes quadratic time on long runs of digits, and a few hundred kilobytes of
/// them overflow its stack. A copy is a look-ahead: it moves on its own, the original stays.
/// The scanner only views the text, which must outlive it.
class TextScanner {
  public:
    explicit TextScanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }
    std::size_t position() const { return at_; }
    /// The text from `start` (an earlier position) up to here.
    std::string_view since(std::size_t start) const;

    /// Steps over `literal` when the text goes on with it; false, not moving, otherwise.
    bool skip(std::string_view literal);
    /// Moves just past the next `literal`; false, at the end, when there is none.
    bool skipPast(std::string_view literal);
    /// Moves to the next character of `kind`; false, at the end, when there is none.
    bool skipTo(CharacterKind kind);
    /// Steps over the longest run of characters of `kind` (perhaps none) and returns it.
    std::string_view span(CharacterKind kind);
    /// Steps over exactly `count` characters of `kind` and returns them; nothing, not moving,
    /// when the text does not go on with that many.
    std::optional<std::string_view> take(std::size_t count, CharacterKind kind);

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace kettle
