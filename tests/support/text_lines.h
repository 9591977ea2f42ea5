#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kettle::testing {

/// Whether a last line without a line feed counts: it does in a finished output, not in a log
/// still being written.
enum class Unfinished { keep, drop };

/// The lines of `text`, without their line feeds.
std::vector<std::string> lines(std::string_view text, Unfinished unfinished = Unfinished::keep);

/// The messages of log lines: each line without its timestamp, the first word.
std::vector<std::string> logMessages(std::string_view text,
                                     Unfinished unfinished = Unfinished::keep);

}  // namespace kettle::testing
