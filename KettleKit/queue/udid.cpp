/*
 * Checks the 36-character form by position: hyphens at 8, 13, 18 and 23, and a hexadecimal digit
 * of either case everywhere else.
 */
#include "queue/udid.h"

namespace kettle {

bool isUDID(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace kettle
