#include "base/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "base/utf8.h"

namespace kettle::PropertyList {

namespace {

constexpr int kMaxDepth = 64;

struct Failure {};

std::string ownedText(char* text) {
    std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
    if (text == nullptr) return {};
    std::string result(text);
    if (!isValidUTF8(result)) throw Failure{};
    return result;
}

nlohmann::json convert(plist_t node, int depth) {
    if (depth > kMaxDepth) throw Failure{};
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            auto object = nlohmann::json::object();
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                if (value == nullptr) {
                    std::free(key);
                    break;
                }
                const std::string name = ownedText(key);
                object[name] = convert(value, depth + 1);
            }
            return object;
        }
        case PLIST_ARRAY: {
            auto array = nlohmann::json::array();
            const uint32_t size = plist_array_get_size(node);
            for (uint32_t index = 0; index < size; ++index) {
                array.push_back(convert(plist_array_get_item(node, index), depth + 1));
            }
            return array;
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            return ownedText(text);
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
        default:
            return nullptr;
    }
}

}  // namespace

std::optional<nlohmann::json> decode(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    // plist_from_memory gained a parameter in newer libplist; these two calls did not change.
    const auto length = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length))
        plist_from_bin(bytes.data(), length, &root);
    else
        plist_from_xml(bytes.data(), length, &root);
    if (root == nullptr) return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    try {
        return convert(root, 0);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

}  // namespace kettle::PropertyList
