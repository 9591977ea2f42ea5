/*
 * Renames a file only if the target does not exist, check and rename being one operation.
 */
#include "platform/rename_exclusive.h"

#include <stdio.h>

namespace kettle::platform {

bool renameExclusive(const std::string& from, const std::string& to) {
    return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0;
}

}  // namespace kettle::platform
