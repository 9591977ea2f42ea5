#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace kettle::HTTP {

/// The body of an HTTP or HTTPS GET of `url` (redirects followed), or nothing on any failure:
/// no answer, a status of 400 or more, a body larger than `maxBytes`, or more than
/// `timeoutSeconds` for the whole transfer.
std::optional<std::string> get(const std::string& url, double timeoutSeconds, size_t maxBytes);

}  // namespace kettle::HTTP
