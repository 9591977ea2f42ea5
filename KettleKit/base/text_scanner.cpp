/*
 * Character tests and a forward-only cursor over a borrowed text. Every move keeps `at_` between 0
 * and the text's size, which lets the methods call substr and subtract without range checks; the
 * pieces handed back are views into the same text.
 */
#include "base/text_scanner.h"

namespace kettle {

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isUpperHexDigit(char c) {
    return isASCIIDigit(c) || (c >= 'A' && c <= 'F');
}

bool isBlankOrLineEnd(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view TextScanner::since(std::size_t start) const {
    // A `start` ahead of the cursor gives an empty view; unguarded, the subtraction would wrap
    // round.
    return start <= at_ ? text_.substr(start, at_ - start) : std::string_view();
}

bool TextScanner::skip(std::string_view literal) {
    if (!text_.substr(at_).starts_with(literal)) return false;
    at_ += literal.size();
    return true;
}

bool TextScanner::skipPast(std::string_view literal) {
    const auto found = text_.find(literal, at_);
    if (found == std::string_view::npos) {
        at_ = text_.size();
        return false;
    }
    at_ = found + literal.size();
    return true;
}

bool TextScanner::skipTo(CharacterKind kind) {
    while (at_ < text_.size() && !kind(text_[at_])) ++at_;
    return at_ < text_.size();
}

std::string_view TextScanner::span(CharacterKind kind) {
    const std::size_t start = at_;
    while (at_ < text_.size() && kind(text_[at_])) ++at_;
    return since(start);
}

std::optional<std::string_view> TextScanner::take(std::size_t count, CharacterKind kind) {
    if (text_.size() - at_ < count) return std::nullopt;
    // All `count` characters are checked before moving: on "12x", take(3, isASCIIDigit) leaves the
    // cursor at 0.
    for (std::size_t i = 0; i < count; ++i) {
        if (!kind(text_[at_ + i])) return std::nullopt;
    }
    const std::size_t start = at_;
    at_ += count;
    return since(start);
}

}  // namespace kettle
