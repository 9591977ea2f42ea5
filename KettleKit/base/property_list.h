#pragma once
#include <plist/plist.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/property_list_bounds.h"

/// Property lists that Kettle did not write. Every one goes through `parse`, the one place that
/// hands outside bytes to libplist, and only after PropertyListBounds admits them.
namespace kettle::PropertyList {

struct TreeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
/// A libplist tree that frees itself.
using Tree = std::unique_ptr<void, TreeDeleter>;

/// The tree of an XML or binary property list; null when the bytes are not one or pass
/// `limits`.
Tree parse(std::string_view bytes, const PropertyListBounds::Limits& limits);

/// The text of a string node, read with its length: nothing when the node is not a string or
/// its text holds a NUL or is not UTF-8.
std::optional<std::string> text(plist_t node);

/// An XML or binary property list as JSON: dictionaries become objects, arrays arrays, strings,
/// booleans, integers and reals themselves, dates ISO 8601 UTC texts to the second
/// ("2024-05-01T12:30:00Z"); data becomes null. Nothing when the bytes
/// are not a property list, pass `limits`, or hold a key or a string that `text` refuses.
std::optional<nlohmann::json> decode(
    std::string_view bytes,
    const PropertyListBounds::Limits& limits = PropertyListBounds::document);

}  // namespace kettle::PropertyList
