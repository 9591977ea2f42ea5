#include "base/atomic_file.h"

#include "base/regular_file.h"
#include "base/write_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kettle {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::filesystem::path temporarySibling(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + file.filename().string() + ".tmp." + std::to_string(getpid()) + "." +
                std::to_string(counter.fetch_add(1));
    return file.parent_path() / name;
}

}  // namespace

std::error_code replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                      std::optional<unsigned> mode) {
    const auto temporary = temporarySibling(file);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode.value_or(0666)));
    if (fd < 0) return lastError();
    if (mode) fchmod(fd, static_cast<mode_t>(*mode));

    if (const auto error = writeWhole(fd, bytes)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const auto error = lastError();
        ::unlink(temporary.c_str());
        return error;
    }
    return {};
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    return readRegularFile(file, FollowLinks::yes);
}

}  // namespace kettle
