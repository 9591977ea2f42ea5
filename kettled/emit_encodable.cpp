/*
 * Encodes the whole record before writing, so a failed encoding returns early and leaves no
 * partial line on standard output.
 */
#include "emit_encodable.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json_file.h"

namespace kettle::cli {

void emitEncodable(const nlohmann::json& record) {
    std::string line;
    try {
        line = JSONFile::encodeCompact(record);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace kettle::cli
