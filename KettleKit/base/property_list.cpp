#include "base/property_list.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/time_format.h"
#include "base/utf8.h"

namespace kettle::PropertyList {

namespace {

struct Failure {};

/// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr int64_t kAppleEpochSeconds = 978307200;

/// A date node as the ISO 8601 UTC text of `iso8601`, to the second.
std::string dateText(plist_t node) {
    int32_t seconds = 0;
    int32_t microseconds = 0;
    // Newer libplist marks this call deprecated in favour of one that older ones lack; every
    // version keeps it, counting from the same epoch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    plist_get_date_val(node, &seconds, &microseconds);
#pragma GCC diagnostic pop
    return iso8601(TimePoint(std::chrono::seconds(int64_t{seconds} + kAppleEpochSeconds)));
}

std::string keyText(plist_t dictionary, plist_dict_iter iterator, plist_t& value) {
    char* key = nullptr;
    plist_dict_next_item(dictionary, iterator, &key, &value);
    std::unique_ptr<char, decltype(&std::free)> owner(key, &std::free);
    if (value == nullptr) return {};
    // A key's length cannot be asked for; the bounds refused every NUL before libplist read it.
    std::string result(key != nullptr ? key : "");
    if (!isValidUTF8(result)) throw Failure{};
    return result;
}

/// The depth was bounded before libplist built the tree, so this recursion is too.
nlohmann::json convert(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            auto object = nlohmann::json::object();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            for (;;) {
                plist_t value = nullptr;
                const std::string name = keyText(node, iterator, value);
                if (value == nullptr) break;
                object[name] = convert(value);
            }
            return object;
        }
        case PLIST_ARRAY: {
            auto array = nlohmann::json::array();
            const uint32_t size = plist_array_get_size(node);
            for (uint32_t index = 0; index < size; ++index) {
                array.push_back(convert(plist_array_get_item(node, index)));
            }
            return array;
        }
        case PLIST_STRING: {
            auto value = text(node);
            if (!value) throw Failure{};
            return std::move(*value);
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            // Older libplist keeps every integer as 64 unsigned bits: a negative number comes
            // back as its two's complement.
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_DATE:
            return dateText(node);
        default:
            return nullptr;
    }
}

}  // namespace

Tree parse(std::string_view bytes, const PropertyListBounds::Limits& limits) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max() ||
        !PropertyListBounds::admits(bytes, limits)) {
        return nullptr;
    }
    plist_t root = nullptr;
    // plist_from_memory gained a parameter in newer libplist; these two calls did not change.
    const auto length = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length))
        plist_from_bin(bytes.data(), length, &root);
    else
        plist_from_xml(bytes.data(), length, &root);
    return Tree(root);
}

std::optional<std::string> text(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (value == nullptr) return std::nullopt;
    std::string result(value, length);
    if (result.find('\0') != std::string::npos || !isValidUTF8(result)) return std::nullopt;
    return result;
}

std::optional<nlohmann::json> decode(std::string_view bytes,
                                     const PropertyListBounds::Limits& limits) {
    const auto root = parse(bytes, limits);
    if (!root) return std::nullopt;
    try {
        return convert(root.get());
    } catch (const Failure&) {
        return std::nullopt;
    }
}

}  // namespace kettle::PropertyList
