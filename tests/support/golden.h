#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kettle::testing {

/// Compares `actual` byte for byte with the golden file tests/golden/<name>, which holds an
/// owner's text as it stands. On a difference it names the first differing line of each. Run
/// with KETTLE_UPDATE_GOLDEN=1 to write `actual` there instead, then review the diff.
::testing::AssertionResult matchesGolden(std::string_view name, std::string_view actual);

/// `text` with every `from` replaced by `to`: a golden file holds a placeholder where the text
/// names a path that differs from run to run.
std::string replacedAll(std::string text, std::string_view from, std::string_view to);

}  // namespace kettle::testing
