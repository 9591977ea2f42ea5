// Any bytes as a property list from outside, binary or XML. Whatever the bounds admit, the tree
// libplist builds from it stays within them: checked here on the tree itself, walked without
// recursion.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/property_list.h"

namespace {

constexpr kettle::PropertyListBounds::Limits kLimits{8, 512, 16 * 1024};

void checkWithinLimits(plist_t root) {
    size_t objects = 0;
    size_t textBytes = 0;
    std::vector<std::pair<plist_t, size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (level > kLimits.maxDepth) std::abort();
        ++objects;
        uint64_t length = 0;
        switch (plist_get_node_type(node)) {
            case PLIST_STRING:
                plist_get_string_ptr(node, &length);
                textBytes += length + 1;
                break;
            case PLIST_DATA:
                plist_get_data_ptr(node, &length);
                textBytes += length;
                break;
            case PLIST_ARRAY:
                for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
                    pending.emplace_back(plist_array_get_item(node, i), level + 1);
                }
                break;
            case PLIST_DICT: {
                plist_dict_iter iterator = nullptr;
                plist_dict_new_iter(node, &iterator);
                for (;;) {
                    char* key = nullptr;
                    plist_t value = nullptr;
                    plist_dict_next_item(node, iterator, &key, &value);
                    if (value == nullptr) break;
                    ++objects;
                    textBytes += std::string_view(key).size() + 1;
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
    if (objects > kLimits.maxObjects || textBytes > kLimits.maxTextBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto tree = kettle::PropertyList::parse(bytes, kLimits))
        checkWithinLimits(tree.get());
    (void)kettle::PropertyList::decode(bytes, kLimits);
    return 0;
}
