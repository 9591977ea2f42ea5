/*
 * Replaces a file by filling a temporary sibling and renaming it over the target, and reads
 * regular files whole through readRegularFile.
 */
#include "base/atomic_file.h"

#include "base/regular_file.h"
#include "platform/unique_fd.h"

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

// Process id and counter keep names distinct across processes and calls: "a.json" in process 42
// gives ".a.json.tmp.42.0" at first. Staying in the same folder keeps the rename within one file
// system.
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
    platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 static_cast<mode_t>(mode.value_or(0666))));
    if (!fd) return lastError();
    // The umask cuts the mode given to open but not this one: 0666 under umask 022 would otherwise
    // stay 0644.
    if (mode) fchmod(fd.get(), static_cast<mode_t>(*mode));

    auto error = fd.writeAll(bytes);
    // close can report a late write failure, so it must succeed before the rename.
    if (!error) error = fd.close();
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = lastError();
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    return readRegularFile(file, FollowLinks::yes);
}

}  // namespace kettle
