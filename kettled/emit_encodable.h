#pragma once
#include <nlohmann/json_fwd.hpp>

namespace kettle::cli {

/// Prints one record as one line of compact JSON (keys sorted, "/" escaped). A record that
/// cannot be encoded, or holds text that is not UTF-8, prints nothing.
void emitEncodable(const nlohmann::json& record);

}  // namespace kettle::cli
