// Stand-in for macOS's memory_pressure. `-Q` prints the one line Kettle reads,
// "System-wide memory free percentage: NN%", computed from /proc/meminfo (MemAvailable over
// MemTotal), or taken from KETTLE_STANDIN_FREE_PERCENT when that is set; an empty value prints
// no such line, as when the tool gives no reading. Without options it prints a short report
// ending in the same line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::optional<int64_t> meminfoKilobytes(const std::string& key) {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        int64_t value = 0;
        if (fields >> value) return value;
    }
    return std::nullopt;
}

/// The text to print after "free percentage: ", or nothing for no reading.
std::optional<std::string> freePercentText() {
    if (const char* forced = std::getenv("KETTLE_STANDIN_FREE_PERCENT"); forced != nullptr) {
        if (*forced == '\0') return std::nullopt;
        return std::string(forced);
    }
    const auto total = meminfoKilobytes("MemTotal");
    const auto available = meminfoKilobytes("MemAvailable");
    if (!total || !available || *total <= 0) return std::nullopt;
    return std::to_string(*available * 100 / *total);
}

void printPercentage() {
    if (const auto percent = freePercentText()) {
        std::printf("System-wide memory free percentage: %s%%\n", percent->c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (argc > 2 || (!option.empty() && option != "-Q")) {
        std::fprintf(stderr, "usage: memory_pressure [-Q]\n");
        return 64;
    }
    if (option.empty()) {
        const auto total = meminfoKilobytes("MemTotal").value_or(0);
        std::printf("The system has %lld (%lld pages with a page size of 4096).\n",
                    static_cast<long long>(total * 1024), static_cast<long long>(total / 4));
    }
    printPercentage();
    return 0;
}
