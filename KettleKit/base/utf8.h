#pragma once
#include <string>
#include <string_view>

namespace kettle {

/// `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD, as a lossy decoder does.
std::string decodeUTF8Lossy(std::string_view bytes);

/// Whether `bytes` is valid UTF-8.
bool isValidUTF8(std::string_view bytes);

}  // namespace kettle
