#pragma once
#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace kettle::PlistFile {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

/// The dictionary at the top of an XML or binary property list. An empty dictionary when the
/// file is missing, not a regular file, larger than a property list of settings can be, or not
/// a dictionary.
Plist readDictionary(const std::filesystem::path& file);

/// Writes `dictionary` as an XML property list (version 1.0), creating the directory and its
/// parents first, and replaces `file` atomically.
std::error_code writeXML(const std::filesystem::path& file, plist_t dictionary);

}  // namespace kettle::PlistFile
