#pragma once
#include <string_view>
#include <system_error>

namespace kettle {

/// Writes all of `bytes` to the open descriptor `fd`, going on after short writes and
/// interruptions; the error of the write that failed, or none.
std::error_code writeWhole(int fd, std::string_view bytes);

}  // namespace kettle
