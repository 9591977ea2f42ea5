#include "platform/os_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/host_root.h"
#include "platform/unique_fd.h"

namespace kettle::platform {

namespace {

constexpr off_t kMaxPlistBytes = 64 * 1024;

/// The file's bytes when it is a regular file of bounded size; the stand-in root sits in the
/// home, so links are not followed and a FIFO never blocks the read.
std::optional<std::string> readSmallRegularFile(const std::string& path) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    if (!file) return std::nullopt;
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

bool isVersionText(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    return true;
}

/// The text of the <string> element that follows <key>ProductVersion</key>, as the stand-ins
/// and Apple write SystemVersion.plist. Read as text, not through a property-list reader: this
/// layer sits below the one that bounds what such a reader is given.
std::optional<std::string> productVersion(std::string_view xml) {
    constexpr std::string_view key = "<key>ProductVersion</key>";
    constexpr std::string_view open = "<string>";
    auto at = xml.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at = xml.find_first_not_of(" \t\r\n", at + key.size());
    if (at == std::string_view::npos || xml.substr(at, open.size()) != open) return std::nullopt;
    at += open.size();
    const auto end = xml.find('<', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto version = xml.substr(at, end - at);
    if (!isVersionText(version)) return std::nullopt;
    return std::string(version);
}

}  // namespace

std::optional<std::string> osProductVersion() {
    const auto bytes =
        readSmallRegularFile(hostPath("/System/Library/CoreServices/SystemVersion.plist"));
    if (!bytes) return std::nullopt;
    return productVersion(*bytes);
}

}  // namespace kettle::platform
