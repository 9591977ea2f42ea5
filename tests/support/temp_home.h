#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kettle::testing {

/// A scratch directory that becomes HOME, KETTLE_HOME's parent and the stand-in root for the
/// life of the object; the previous environment comes back when it ends. The runtime index
/// address points at a closed loopback port until a test sets its own.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path support() const { return root_ / "support"; }
    std::filesystem::path standinRoot() const { return root_ / "standin"; }

    /// Sets an environment variable until this object ends.
    void setEnv(const std::string& name, const std::optional<std::string>& value);

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

/// Writes `text` to `file`, creating its directory.
void writeText(const std::filesystem::path& file, const std::string& text);

}  // namespace kettle::testing
