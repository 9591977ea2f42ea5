#pragma once
// What libplist itself builds from bytes, measured as the property-list bounds count it, so
// that the tests and the fuzz target check those bounds against the library rather than
// against our own reading of the format.
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/property_list.h"
#include "base/property_list_bounds.h"

namespace kettle::testing {

/// A tree's depth, its nodes with the dictionary keys, and its bytes of text with a
/// terminator for each string and key.
struct TreeSize {
    size_t depth = 0;
    size_t objects = 0;
    size_t textBytes = 0;

    bool within(const PropertyListBounds::Limits& limits) const {
        return depth <= limits.maxDepth && objects <= limits.maxObjects &&
               textBytes <= limits.maxTextBytes;
    }
};

/// Walked without recursion, so that any tree a fuzzer makes is measured.
inline TreeSize sizeOf(plist_t root) {
    TreeSize size;
    std::vector<std::pair<plist_t, size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        size.depth = std::max(size.depth, level);
        ++size.objects;
        uint64_t length = 0;
        switch (plist_get_node_type(node)) {
            case PLIST_STRING:
                plist_get_string_ptr(node, &length);
                size.textBytes += length + 1;
                break;
            case PLIST_DATA:
                plist_get_data_ptr(node, &length);
                size.textBytes += length;
                break;
            case PLIST_ARRAY:
                for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                    pending.emplace_back(plist_array_get_item(node, i), level + 1);
                break;
            case PLIST_DICT: {
                plist_dict_iter iterator = nullptr;
                plist_dict_new_iter(node, &iterator);
                for (;;) {
                    char* key = nullptr;
                    plist_t value = nullptr;
                    plist_dict_next_item(node, iterator, &key, &value);
                    if (value == nullptr) break;
                    ++size.objects;
                    size.textBytes += std::string_view(key).size() + 1;
                    std::free(key);
                    pending.emplace_back(value, level + 1);
                }
                std::free(iterator);
                break;
            }
            default:
                break;
        }
    }
    return size;
}

/// The tree libplist builds from `bytes`, binary or XML, with no bounds of ours; null when it
/// builds none.
inline PropertyList::Tree libplistBuilds(std::string_view bytes) {
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    const auto build = plist_is_binary(bytes.data(), length) ? plist_from_bin : plist_from_xml;
    build(bytes.data(), length, &root);
    return PropertyList::Tree(root);
}

}  // namespace kettle::testing
