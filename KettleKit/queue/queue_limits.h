#pragma once
#include <cstdint>

namespace kettle {

/// The numbers the queue works by; `cap` and `minFree` come from the configuration.
struct QueueLimits {
    int64_t cap = 8;           ///< most simulators booted before the queue stops offering
    int64_t minFree = 20;      ///< free-memory percentage below which the queue stops offering
    int64_t maxQueue = 32;     ///< most requests waiting at once
    double claimTTL = 120;     ///< seconds an offered simulator waits for its agent's confirmation
    double snapshotTTL = 3;    ///< seconds a simulator snapshot is reused
    double overtimeMax = 900;  ///< seconds a turn may run over while nobody waits for it
    double maxMinutes = 240;   ///< longest turn, and longest extension, in minutes
};

/// A wipe whose mark is older than this many seconds is taken for dead and started again.
inline constexpr double kStuckWipeSeconds = 300;
/// A wipe that goes on renews its mark once the mark is this old, well before it would pass for
/// dead; renewing at every step would make each step of a wipe a commit of its own.
inline constexpr double kWipeMarkRenewSeconds = 60;

}  // namespace kettle
