#pragma once

namespace kettle::cli {

/// Flushes standard output and tells whether everything printed reached it. A command whose
/// answer could not be written (a full disk, /dev/full, a closed terminal) has failed, whatever
/// it did: `exitCode` 0 becomes 1, with the reason on standard error; other codes stay.
int finishStandardOutput(int exitCode);

}  // namespace kettle::cli
