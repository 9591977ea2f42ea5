/*
 * Joins timestamp, message and line break in one string, so that a single fwrite call passes them
 * on.
 */
#include "base/log.h"

#include <cstdio>
#include <string>

#include "base/time_format.h"

namespace kettle {

void log(std::string_view message) {
    std::string line = iso8601(Clock::now());
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace kettle
