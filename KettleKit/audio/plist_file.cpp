/*
 * Reads and writes property lists by a path relative to a base folder, working from open folder
 * descriptors instead of one full path. Each operation opens the base with links allowed, reaches
 * the parent folder through NoFollowTree, and then names the file by its last component alone.
 * Reading turns every failure into an empty dictionary, while writing returns the error.
 */
#include "audio/plist_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/no_follow_tree.h"
#include "platform/unique_fd.h"

namespace kettle::PlistFile {

namespace {

/// A settings property list is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxBytes = 64 * 1024;

using platform::UniqueFd;

/// `base` itself, which is where the caller says (links followed).
int openBase(const std::filesystem::path& base) {
    return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/// The folder that holds `relative` below `base`, opened without following links.
int openParent(const std::filesystem::path& base, const std::filesystem::path& relative) {
    const UniqueFd top(openBase(base));
    if (!top) return -1;
    // top closes on return; the descriptor returned is a separate one, which the caller must
    // close.
    return NoFollowTree::openDirectory(top.get(), relative.parent_path());
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

Plist readDictionary(const std::filesystem::path& base, const std::filesystem::path& relative) {
    const UniqueFd folder(openParent(base, relative));
    if (folder) {
        const auto bytes =
            NoFollowTree::readFile(folder.get(), relative.filename().string(), kMaxBytes);
        if (bytes) {
            auto root = PropertyList::parse(*bytes, PropertyListBounds::settings);
            if (root && plist_get_node_type(root.get()) == PLIST_DICT) return root;
        }
    }
    // A fresh dictionary that the caller owns, never a null tree, so keys can be set on the result
    // without a check.
    return Plist(plist_new_dict());
}

bool exists(const std::filesystem::path& base, const std::filesystem::path& relative) {
    const UniqueFd folder(openParent(base, relative));
    // A base or parent folder that cannot be opened counts as nothing being there.
    return folder && NoFollowTree::contains(folder.get(), relative.filename().string());
}

std::error_code writeXML(const std::filesystem::path& base, const std::filesystem::path& relative,
                         plist_t dictionary) {
    std::error_code error;
    // The base must exist before openBase can open it; folders that already exist are no error.
    std::filesystem::create_directories(base, error);
    if (error) return error;
    const UniqueFd top(openBase(base));
    if (!top) return lastError();
    const UniqueFd folder(
        NoFollowTree::openOrCreateDirectory(top.get(), relative.parent_path(), error));
    if (!folder) return error;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    // xml is still null when libplist could not serialise the dictionary, and a string must not be
    // built from null.
    if (xml == nullptr) return std::make_error_code(std::errc::invalid_argument);
    // Copied by length so that libplist's buffer can be freed before the write, whichever way that
    // ends.
    const std::string text(xml, length);
    std::free(xml);  // libplist allocates with malloc
    return NoFollowTree::replaceFile(folder.get(), relative.filename().string(), text);
}

}  // namespace kettle::PlistFile
