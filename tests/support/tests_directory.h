#pragma once
#include <filesystem>

namespace kettle::testing {

/// The tests' folder in the source tree, which holds the fixtures, corpora and golden files.
std::filesystem::path testsDirectory();

}  // namespace kettle::testing
