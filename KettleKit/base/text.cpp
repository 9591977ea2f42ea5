/*
 * Trims, lowercases and splits byte strings. The trimmed results are views into the caller's text,
 * so that text must outlive them.
 */
#include "base/text.h"

namespace kettle {

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view trimWhitespace(std::string_view text) {
    return trimmed(text, kWhitespace);
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    while (true) {
        const auto at = text.find(separator);
        // With no separator left, `at` is npos and substr takes the whole rest, so "a," ends with
        // an empty piece.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace kettle
