#pragma once
#include <string>

namespace kettle::platform {

/// Moves `from` to `to` in one step, only when nothing exists at `to`. Returns false with errno
/// set otherwise: EEXIST (or ENOTEMPTY) when `to` exists, EINVAL or ENOSYS where the file
/// system cannot do it.
bool renameExclusive(const std::string& from, const std::string& to);

}  // namespace kettle::platform
