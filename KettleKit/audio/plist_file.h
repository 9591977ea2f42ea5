#pragma once
#include <plist/plist.h>

#include <filesystem>
#include <system_error>

#include "base/property_list.h"

/// The property lists inside a simulator's data folder, which the simulator's own processes (an
/// app under test among them) can rewrite or replace: below that folder no link is followed, and
/// what is read is bounded as a settings file.
namespace kettle::PlistFile {

using Plist = PropertyList::Tree;

/// The dictionary at the top of the XML or binary property list `relative` below the folder
/// `base`. An empty dictionary when the file is missing, reached through a link below `base`,
/// not a regular file, larger than a settings file, beyond PropertyListBounds::settings, or not
/// a dictionary.
Plist readDictionary(const std::filesystem::path& base, const std::filesystem::path& relative);

/// Whether anything is at `relative` below `base`, reached without following a link.
bool exists(const std::filesystem::path& base, const std::filesystem::path& relative);

/// Writes `dictionary` as an XML property list (version 1.0) at `relative` below `base` and
/// replaces the file atomically, creating `base` and the folders below it first. A link or a
/// file where a folder below `base` belongs is an error, never followed.
std::error_code writeXML(const std::filesystem::path& base, const std::filesystem::path& relative,
                         plist_t dictionary);

}  // namespace kettle::PlistFile
