#pragma once
// A scratch HOME, support folder, HARBOR_HOME and stand-in root for one benchmark program, set
// in its environment so that kettled and the stand-ins it starts use them. At the end its
// stand-in simulators are shut down and the folder removed.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/shell.h"

namespace kettle::bench {

class ScratchHome {
  public:
    explicit ScratchHome(const std::string& name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("kettle-" + name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        std::filesystem::create_directories(root_ / "home");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("KETTLE_HOME", (root_ / "support").c_str(), 1);
        setenv("KETTLE_STANDIN_ROOT", (root_ / "standin").c_str(), 1);
        setenv("HARBOR_HOME", harbor().c_str(), 1);
    }
    ~ScratchHome() {
        Shell::xcrun({"simctl", "shutdown", "all"}, 120);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path harbor() const { return root_ / "harbor"; }

  private:
    std::filesystem::path root_;
};

}  // namespace kettle::bench
