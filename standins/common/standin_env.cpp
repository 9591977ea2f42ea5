#include "standin_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/atomic_file.h"
#include "platform/host_root.h"
#include "platform/unique_fd.h"

namespace standin {

std::filesystem::path standinRoot() {
    return kettle::platform::hostRoot();
}

double environmentNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text has to parse: "2.5" gives 2.5, while "2.5s" stops at the "s" and gives the
    // fallback.
    return (end != nullptr && *end == '\0') ? value : fallback;
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const kettle::platform::UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;
    const std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(fd.get(), text.data(), text.size());
}

bool replaceFile(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    return !kettle::replaceFileAtomically(file, bytes);
}

}  // namespace standin
