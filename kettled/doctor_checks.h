#pragma once
#include <filesystem>
#include <string>
#include <vector>

/// What `kettled doctor` looks at: everything Kettle needs from this Mac and this home, each
/// with what was found and, when it fails, how to put it right.
namespace kettle::cli {

struct DoctorCheck {
    /// `note`: worth knowing, never a failure (a pool nobody has made yet).
    enum class Status { ok, note, fail };

    std::string name;
    Status status = Status::ok;
    std::string detail;
    std::string fix;  ///< empty unless the check fails or notes something to do
};

/// Every check, in the order a user would mend them, for the kettled at `daemonPath`.
std::vector<DoctorCheck> runDoctorChecks(const std::filesystem::path& daemonPath);

}  // namespace kettle::cli
