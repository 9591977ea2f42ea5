#pragma once

namespace kettle {

/// Takes an exclusive advisory lock on the whole file behind `fd` without waiting; false when
/// another open file holds it. The lock belongs to the open file, so every descriptor duplicated
/// from `fd` (by fork, or kept across exec) holds it until the last of them is closed.
bool tryLockExclusive(int fd);

/// Releases a lock taken with `tryLockExclusive`.
void unlock(int fd);

}  // namespace kettle
