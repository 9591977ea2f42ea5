/*
 * Flushes both C++ and C output layers, then turns a write failure into an exit code and a message
 * on standard error.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace kettle::cli {

int finishStandardOutput(int exitCode) {
    std::cout.flush();
    // Cleared so that a leftover value is not reported as the reason for a failed flush.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int cause = errno;
    if (flushed && !std::ferror(stdout) && !std::cout.fail()) return exitCode;
    std::string message = "kettled: could not write to standard output";
    if (cause != 0) {
        message += ": ";
        message += std::strerror(cause);
    }
    message += "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return exitCode == 0 ? 1 : exitCode;
}

}  // namespace kettle::cli
