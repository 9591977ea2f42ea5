#pragma once
#include <string_view>

namespace kettle {

/// Whether `text` has the form of a simulator UDID: 8-4-4-4-12 hexadecimal digits. UDIDs reach
/// the queue from files and agents and name directories (a lease, a simulator's data), so
/// anything else is refused before a path is built from it.
bool isUDID(std::string_view text);

}  // namespace kettle
