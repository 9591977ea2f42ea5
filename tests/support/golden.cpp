/*
 * Compares test output with stored text, or rewrites the stored text when the environment variable
 * is exactly "1". The comparison takes both sides as raw bytes, finds the first index where they
 * part and turns it into a numbered line from each side for the failure message. A file that
 * cannot be opened fails the assertion instead of counting as empty.
 */
#include "golden.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests_directory.h"

namespace kettle::testing {

namespace {

std::filesystem::path goldenFile(std::string_view name) {
    return testsDirectory() / "golden" / name;
}

std::optional<std::string> contentOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

/// The line that holds byte `offset`, and its number from 1.
std::string lineAt(std::string_view text, size_t offset) {
    // Searching back from offset - 1 keeps a newline at `offset` itself as the end of its own
    // line: in "a\nb", offset 1 gives "1: a" and offset 2 gives "2: b".
    const size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const size_t from = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
    const size_t end = text.find('\n', from);
    size_t number = 1;
    for (size_t i = 0; i < from; ++i) number += text[i] == '\n';
    return std::to_string(number) + ": " + std::string(text.substr(from, end - from));
}

}  // namespace

::testing::AssertionResult matchesGolden(std::string_view name, std::string_view actual) {
    const auto file = goldenFile(name);
    const char* update = std::getenv("KETTLE_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1") {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << actual;
        return ::testing::AssertionSuccess() << "wrote " << file;
    }
    const auto expected = contentOf(file);
    if (!expected) return ::testing::AssertionFailure() << "no golden file " << file;
    if (*expected == actual) return ::testing::AssertionSuccess();
    // When one text is a prefix of the other, this stops at the shorter size, which lineAt accepts
    // as an offset.
    size_t at = 0;
    while (at < expected->size() && at < actual.size() && (*expected)[at] == actual[at]) ++at;
    return ::testing::AssertionFailure()
           << file << " differs at byte " << at << " (golden " << expected->size()
           << " bytes, actual " << actual.size() << ")\n  golden line " << lineAt(*expected, at)
           << "\n  actual line " << lineAt(actual, at);
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    // The search resumes after the inserted text, so `to` may contain `from`: replacing "a" by
    // "aa" in "a" gives "aa" and ends.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace kettle::testing
