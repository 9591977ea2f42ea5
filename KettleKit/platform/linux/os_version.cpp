#include "platform/os_version.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/host_root.h"

namespace kettle::platform {

namespace {

constexpr off_t kMaxPlistBytes = 64 * 1024;

/// The file's bytes when it is a regular file of bounded size; the stand-in root sits in the
/// home, so links are not followed and a FIFO never blocks the read.
std::optional<std::string> readSmallRegularFile(const std::string& path) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) close(fd);
        }
    } file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPlistBytes) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        bytes.append(chunk, static_cast<size_t>(count));
        if (bytes.size() > static_cast<size_t>(kMaxPlistBytes)) return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> osProductVersion() {
    const auto bytes =
        readSmallRegularFile(hostPath("/System/Library/CoreServices/SystemVersion.plist"));
    if (!bytes || bytes->empty()) return std::nullopt;
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes->size());
    if (plist_is_binary(bytes->data(), length))
        plist_from_bin(bytes->data(), length, &root);
    else
        plist_from_xml(bytes->data(), length, &root);
    if (root == nullptr) return std::nullopt;
    std::optional<std::string> version;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "ProductVersion");
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(item, &text);
            if (text != nullptr && *text != '\0') version = text;
            free(text);
        }
    }
    plist_free(root);
    return version;
}

}  // namespace kettle::platform
