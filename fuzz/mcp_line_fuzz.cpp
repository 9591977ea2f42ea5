// libFuzzer target over the MCP server's line handler: any input, split into lines, must
// neither crash nor produce anything but one JSON-RPC reply per request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mcp/mcp_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string problem = kettle::MCPServer::replay::check(input);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
