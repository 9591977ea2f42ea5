#include "platform/process_info.h"

#include "platform/linux/proc_stat.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kettle::platform {

namespace {

/// /proc stays open for the life of the process, so that each file is opened relative to it
/// without resolving "/proc" again.
int procDir() {
    static const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

uint64_t clockTicksPerSecond() {
    static const uint64_t ticks = [] {
        const long value = sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<uint64_t>(value) : uint64_t{100};
    }();
    return ticks;
}

/// The boot time in seconds since 1970, as /proc/stat's "btime" line gives it. Read once: every
/// start time of this process's life is computed from the same value, so a process keeps the
/// same start time from one snapshot to the next.
uint64_t bootTimeSeconds() {
    static const uint64_t seconds = [] {
        // /proc/stat has a line per CPU before "btime": read it whole, however long it is.
        std::string text;
        const UniqueFd fd(openat(procDir(), "stat", O_RDONLY | O_CLOEXEC));
        if (!fd) return uint64_t{0};
        char chunk[8192];
        ssize_t count = 0;
        while ((count = read(fd.get(), chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(count));
        const auto line = text.find("\nbtime ");
        return line == std::string::npos
                   ? uint64_t{0}
                   : uint64_t{std::strtoull(text.c_str() + line + 7, nullptr, 10)};
    }();
    return seconds;
}

uint64_t pageSize() {
    static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

/// "<pid>/<file>" relative to /proc, written into `path` without the cost of a formatted print.
const char* procPath(char (&path)[32], int32_t pid, std::string_view file) {
    char digits[16];
    size_t count = 0;
    auto value = static_cast<uint32_t>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t at = 0;
    while (count > 0) path[at++] = digits[--count];
    path[at++] = '/';
    file = file.substr(0, sizeof path - 1 - at);
    file.copy(path + at, file.size());
    path[at + file.size()] = '\0';
    return path;
}

/// The text of the small file "/proc/<pid>/<file>", read into `buffer`; nothing when it cannot
/// be read or is empty.
template <size_t Size>
std::optional<std::string_view> readProcessFile(int32_t pid, std::string_view file,
                                                char (&buffer)[Size]) {
    char path[32];
    const UniqueFd fd(openat(procDir(), procPath(path, pid, file), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    const ssize_t count = read(fd.get(), buffer, Size);
    if (count <= 0) return std::nullopt;
    return std::string_view(buffer, static_cast<size_t>(count));
}

}  // namespace

std::vector<int32_t> listAllPids() {
    std::vector<int32_t> pids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return pids;
    pids.reserve(1024);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0' && pid > 0 && pid <= INT32_MAX) pids.push_back(static_cast<int32_t>(pid));
    }
    closedir(dir);
    return pids;
}

std::optional<ProcessRecord> readProcess(int32_t pid) {
    char buffer[1024];
    const auto text = readProcessFile(pid, "stat", buffer);
    if (!text) return std::nullopt;
    const auto stat = parseProcStat(*text);
    if (!stat) return std::nullopt;

    ProcessRecord record;
    record.ppid = stat->ppid;
    // Linux keeps one name per process, the command name of up to 15 bytes; there is no
    // separate long name.
    record.shortName = std::string(stat->name.substr(0, 16));
    const uint64_t hz = clockTicksPerSecond();
    if (const uint64_t boot = bootTimeSeconds(); boot != 0) {
        record.startSeconds = boot + stat->startTicks / hz;
        record.startMicroseconds = (stat->startTicks % hz) * 1'000'000 / hz;
    }
    record.hasCPUTime = true;
    record.cpuTicks = saturatingSum(stat->userTicks, stat->systemTicks);
    return record;
}

/// The physical footprint of a process on Linux: its resident anonymous memory (statm's
/// resident pages less its file-backed and shared pages, the kernel's RssAnon).
///
/// The Mac's physical footprint counts the memory a process owns privately (its dirty
/// anonymous pages, compressed or not) and leaves out clean file-backed pages such as mapped
/// libraries, which the system can drop and reload at will. RssAnon is the same idea on Linux.
/// VmRSS would count every shared library again in every process, so the sum over a
/// simulator's process tree would grow with its process count rather than with the memory it
/// holds; Pss (smaps_rollup) is fairer but makes the kernel walk every mapping of the process,
/// far too slow for every simulator process every few seconds. statm is one short read.
std::optional<uint64_t> readFootprint(int32_t pid) {
    char buffer[256];
    const auto text = readProcessFile(pid, "statm", buffer);
    if (!text) return std::nullopt;
    const auto pages = parseStatmPrivatePages(*text);
    if (!pages) return std::nullopt;
    // A page count no machine holds is read as unknown rather than wrapped.
    if (*pages > std::numeric_limits<uint64_t>::max() / pageSize()) return std::nullopt;
    return *pages * pageSize();
}

CPUTimebase cpuTimebase() {
    // CPU times are counted in clock ticks of 1/CLK_TCK seconds.
    return {.numer = 1'000'000'000, .denom = static_cast<uint32_t>(clockTicksPerSecond())};
}

}  // namespace kettle::platform
