#include "base/property_list_bounds.h"

namespace kettle::PropertyListBounds {

bool admits(std::string_view bytes, const Limits& limits) {
    // The test libplist itself makes to choose its reader (plist_is_binary).
    return bytes.starts_with("bplist00") ? admitsBinary(bytes, limits) : admitsXML(bytes, limits);
}

}  // namespace kettle::PropertyListBounds
