#pragma once
#include <cstdint>
#include <limits>

namespace kettle {

/// a + b, held at the ends of the 64-bit range instead of overflowing: sums of byte counts read
/// from files stay defined however large the values in them.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

/// a − b, held at the ends of the 64-bit range instead of overflowing.
inline int64_t saturatingSubtract(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace kettle
