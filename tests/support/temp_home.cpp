/*
 * Gives a test its own directory tree and points the environment at it. Every change goes through
 * setEnv, which remembers the earlier value for the destructor to put back. The environment
 * belongs to the whole process, so overlapping objects must end in reverse order.
 */
#include "temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kettle::testing {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kettle-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(home());
    setEnv("HOME", home().string());
    setEnv("KETTLE_HOME", support().string());
    setEnv("KETTLE_STANDIN_ROOT", standinRoot().string());
    setEnv("HARBOR_HOME", (root_ / "harbor").string());
    // Nothing listens there: no test reaches the real runtime index by accident.
    setEnv("KETTLE_RUNTIME_INDEX_URL", "http://127.0.0.1:9/index2.dvtdownloadableindex");
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves the old value; a second one would otherwise save the test's own.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace kettle::testing
