/*
 * Reads process details from Linux's /proc. readProcess combines the stat fields with the argument
 * list, and both listProcesses and isAlive rely on it, so they share one notion of a living
 * process.
 */
#include "proc_table.h"

#include <charconv>
#include <filesystem>

#include "base/atomic_file.h"
#include "standin_env.h"

namespace standin {

namespace {

/// /proc/PID/stat: "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses,
/// so the fields after it are found from the last ')'.
bool parseStat(const std::string& text, ProcEntry& entry) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // In "42 (a b) S 1 42" the last parenthesis is at 7, the state at 9 and the parent's id at 11,
    // which is close + 4. Shorter texts are rejected before these positions are used.
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) {
        return false;
    }
    entry.comm = text.substr(open + 1, close - open - 1);
    entry.state = text[close + 2];
    const char* cursor = text.data() + close + 4;
    const char* end = text.data() + text.size();
    auto next = [&](pid_t& value) {
        auto [ptr, error] = std::from_chars(cursor, end, value);
        if (error != std::errc()) return false;
        // Steps over the blank after the number, because from_chars does not skip leading blanks.
        cursor = ptr < end ? ptr + 1 : ptr;
        return true;
    };
    return next(entry.ppid) && next(entry.pgrp);
}

}  // namespace

std::string ProcEntry::commandLine() const {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

std::optional<ProcEntry> readProcess(pid_t pid) {
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
    ProcEntry entry;
    entry.pid = pid;
    const auto stat = kettle::readFile(dir / "stat");
    if (!stat || !parseStat(*stat, entry)) return std::nullopt;
    // Zombie and dead processes still have a /proc entry but count as gone.
    if (entry.state == 'Z' || entry.state == 'X') return std::nullopt;
    // An unreadable or empty command line leaves args empty; the process is still returned.
    const std::string cmdline = kettle::readFile(dir / "cmdline").value_or("");
    size_t start = 0;
    while (start < cmdline.size()) {
        // Arguments end in NUL bytes, so blanks inside one survive and empty arguments are kept.
        auto end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        entry.args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return entry;
}

std::vector<ProcEntry> listProcesses() {
    std::vector<ProcEntry> result;
    // If /proc cannot be opened, the iterator equals the end and the list is empty.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = item.path().filename().string();
        pid_t pid = 0;
        auto [ptr, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number, which leaves out entries such as "self".
        if (parseError != std::errc() || ptr != name.data() + name.size()) continue;
        // A process that ended since the directory was read is left out.
        if (auto entry = readProcess(pid)) result.push_back(std::move(*entry));
    }
    return result;
}

bool isAlive(pid_t pid) {
    return pid > 0 && readProcess(pid).has_value();
}

}  // namespace standin
