// libFuzzer target over the MCP server's line handler: any input, split into lines, must
// neither crash nor produce anything but one JSON-RPC reply per request (and one array per
// batch). Tool calls run on the reading thread: with worker threads every run of an input takes
// a different path through the pool, which the fuzzer takes for new coverage over and over and
// spends its time recording.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mcp_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kettle::WorkPool work("kettle.mcp", kettle::WorkPool::noThreads);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string problem = kettle::MCPServer::replay::check(input, work);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
