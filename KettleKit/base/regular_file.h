#pragma once
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kettle {

/// Whether the last component of a path may be a symbolic link.
enum class FollowLinks { no, yes };

/// Reads stop here: no file Kettle reads legitimately comes near it.
inline constexpr size_t defaultReadLimit = 64 * 1024 * 1024;

/// Opens `file` with the open(2) `flags` only when it is a regular file: a FIFO, a device, a
/// socket or a directory there is refused without blocking (the file is opened non-blocking,
/// checked, then switched back to blocking), and a symbolic link is refused unless `links` allows
/// it. Returns the descriptor, or -1 with `error` set; a file of another kind gives
/// `notARegularFile()`. `mode` is used when `flags` creates the file.
int openRegularFile(const std::filesystem::path& file, int flags, FollowLinks links,
                    std::error_code& error, mode_t mode = 0644);

/// The error of a path that names something other than a regular file.
std::error_code notARegularFile();

/// Whether the open file `fd` is a regular file of this user with no other name, so that
/// truncating it cannot reach a file someone else linked into place.
bool isSoleOwnFile(int fd);

/// The whole content of the regular file `file`, or nothing when it is missing, unreadable, of
/// another kind, a link (unless `links` allows it) or longer than `maxBytes`.
std::optional<std::string> readRegularFile(const std::filesystem::path& file,
                                           FollowLinks links = FollowLinks::no,
                                           size_t maxBytes = defaultReadLimit);

/// The whole content of an open descriptor, read from its start, up to `maxBytes`; nothing when
/// it is unreadable or longer.
std::optional<std::string> readWholeDescriptor(int fd, size_t maxBytes);

}  // namespace kettle
