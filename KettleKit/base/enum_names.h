#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kettle {

/// The one shape of an enumeration's texts (the values written to files and shown to users):
/// a table of (value, text) pairs, read both ways by the two functions below.
template <class Enum, std::size_t Count>
using EnumNames = std::array<std::pair<Enum, std::string_view>, Count>;

/// The text of `value`; the empty text for a value the table lacks.
template <class Enum, std::size_t Count>
constexpr std::string_view nameOf(const EnumNames<Enum, Count>& names, Enum value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return {};
}

/// The value whose text is exactly `text`, or nothing.
template <class Enum, std::size_t Count>
constexpr std::optional<Enum> valueNamed(const EnumNames<Enum, Count>& names,
                                         std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace kettle
