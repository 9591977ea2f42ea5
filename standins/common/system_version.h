#pragma once
#include <filesystem>

namespace standin {

/// The macOS version a Linux host pretends to run, read by Kettle's platform layer.
inline constexpr const char* kDefaultProductVersion = "26.5";

/// <stand-in root>/System/Library/CoreServices/SystemVersion.plist.
std::filesystem::path systemVersionFile();

/// Writes SystemVersion.plist with the default version unless the file is already there (a
/// test may have written its own).
void ensureSystemVersion();

}  // namespace standin
