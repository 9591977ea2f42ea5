// Any bytes as a property list from outside, binary or XML. Whatever the bounds admit, the tree
// libplist builds from it stays within them: checked here on the tree itself, walked without
// recursion.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/property_list.h"
#include "libplist_tree.h"

namespace {

constexpr kettle::PropertyListBounds::Limits kLimits{8, 512, 16 * 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto tree = kettle::PropertyList::parse(bytes, kLimits)) {
        if (!kettle::testing::sizeOf(tree.get()).within(kLimits)) std::abort();
    }
    (void)kettle::PropertyList::decode(bytes, kLimits);
    return 0;
}
