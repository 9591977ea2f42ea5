#pragma once
#include <filesystem>

namespace kettle::platform {

/// The user's home directory: HOME when set and not empty, else the password database, else "/".
std::filesystem::path homeDirectory();

}  // namespace kettle::platform
