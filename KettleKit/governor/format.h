#pragma once
#include <cstdint>
#include <string>

/// Byte counts as the short texts of log lines, alerts and the status report.
namespace kettle::Format {

/// "512 MB" below 1 GiB, else "1.5 GB" (one decimal); rounded as printf rounds.
std::string bytes(int64_t count);

/// A count of MB: "900 MB" below 1024, else "5 GB" when whole, "2.5 GB" otherwise.
std::string megabytes(int64_t count);

}  // namespace kettle::Format
