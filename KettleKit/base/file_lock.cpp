#include "base/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace kettle {

bool tryLockExclusive(int fd) {
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlock(int fd) {
    flock(fd, LOCK_UN);
}

}  // namespace kettle
