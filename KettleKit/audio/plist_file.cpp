#include "audio/plist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/regular_file.h"

namespace kettle::PlistFile {

namespace {

/// A settings property list is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxBytes = 1 << 20;

/// The bytes of a regular file, read without following a link at its name or blocking on a
/// pipe; nothing otherwise.
std::optional<std::string> readBounded(const std::filesystem::path& file) {
    return readRegularFile(file, FollowLinks::no, kMaxBytes);
}

Plist parse(const std::string& bytes) {
    plist_t root = nullptr;
    const auto size = static_cast<uint32_t>(bytes.size());
    // The XML and binary readers keep one signature across libplist versions.
    if (plist_is_binary(bytes.data(), size)) {
        plist_from_bin(bytes.data(), size, &root);
    } else {
        plist_from_xml(bytes.data(), size, &root);
    }
    return Plist(root);
}

}  // namespace

Plist readDictionary(const std::filesystem::path& file) {
    if (const auto bytes = readBounded(file); bytes && !bytes->empty()) {
        auto root = parse(*bytes);
        if (root && plist_get_node_type(root.get()) == PLIST_DICT) return root;
    }
    return Plist(plist_new_dict());
}

std::error_code writeXML(const std::filesystem::path& file, plist_t dictionary) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    if (xml == nullptr) return std::make_error_code(std::errc::invalid_argument);
    const std::string text(xml, length);
    std::free(xml);  // libplist allocates with malloc
    return replaceFileAtomically(file, text);
}

}  // namespace kettle::PlistFile
