/*
 * The kernel checks the target and renames in one call, so nothing can appear at the target in
 * between.
 */
#include "platform/rename_exclusive.h"

#include <fcntl.h>
#include <stdio.h>

namespace kettle::platform {

bool renameExclusive(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace kettle::platform
