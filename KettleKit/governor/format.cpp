/*
 * Turns counts into short texts, choosing the unit in steps of 1024 and leaving the rounding to
 * snprintf.
 */
#include "governor/format.h"

#include <cmath>
#include <cstdio>

namespace kettle::Format {

namespace {

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string bytes(int64_t count) {
    const double megabytes = static_cast<double>(count) / 1'048'576.0;
    // 1,610,612,736 bytes are 1536 MB, which prints as "1.5 GB".
    if (megabytes >= 1024) return printed("%.1f GB", megabytes / 1024);
    return printed("%.0f MB", megabytes);
}

std::string megabytes(int64_t count) {
    if (count < 1024) return std::to_string(count) + " MB";
    const double gigabytes = static_cast<double>(count) / 1024.0;
    // 5120 gives exactly 5 and prints without a decimal; 2560 gives 2.5 and keeps it.
    if (std::trunc(gigabytes) == gigabytes) return printed("%.0f GB", gigabytes);
    return printed("%.1f GB", gigabytes);
}

}  // namespace kettle::Format
