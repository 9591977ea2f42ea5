// How fast the MCP fuzz target's replay runs without the fuzzer: every stream of
// tests/mcp-corpus/ (the target's seeds) and a well-formed session of ordinary requests, each
// fed through the line handler and checked as the fuzz target does, tool calls answered on the
// reading thread by the echoing backend. `lines` counts the lines handed to the handler (a
// stream of n newlines is n + 1 lines), as a rate per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mcp_replay.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpusStreams() {
    const fs::path dir = KETTLE_MCP_CORPUS;
    std::vector<std::string> streams;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        streams.push_back(content.str());
    }
    return streams;
}

std::string session() {
    const char* const lines[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"request_simulator",)"
        R"("arguments":{"agent":"wt-1","minutes":30,"device":"iphone"}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"wait_for_simulator",)"
        R"("arguments":{"request_id":"r-1","max_wait_seconds":45}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"queue_status"}})",
        R"({"jsonrpc":"2.0","id":6,"method":"ping"})",
        R"([{"jsonrpc":"2.0","id":7,"method":"ping"},{"jsonrpc":"2.0","id":8,)"
        R"("method":"tools/call","params":{"name":"lease_status","arguments":{"lease_id":"l"}}}])",
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"release_simulator",)"
        R"("arguments":{"lease_id":"l-1","keep_apps":"true"}}})",
    };
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::size_t lineCount(const std::string& stream) {
    return static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n')) + 1;
}

void replay(benchmark::State& state, const std::vector<std::string>& streams) {
    kettle::WorkPool work("kettle.mcp", kettle::WorkPool::noThreads);
    std::size_t lines = 0;
    for (const auto& stream : streams) lines += lineCount(stream);
    for (auto _ : state) {
        for (const auto& stream : streams) {
            const std::string problem = kettle::MCPServer::replay::check(stream, work);
            if (!problem.empty()) {
                state.SkipWithError(problem.c_str());
                return;
            }
        }
    }
    state.counters["lines"] = benchmark::Counter(
        static_cast<double>(lines * static_cast<std::size_t>(state.iterations())),
        benchmark::Counter::kIsRate);
}

void BM_ReplayCorpus(benchmark::State& state) {
    replay(state, corpusStreams());
}

void BM_ReplaySession(benchmark::State& state) {
    replay(state, {session()});
}

BENCHMARK(BM_ReplayCorpus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaySession)->Unit(benchmark::kMicrosecond);

}  // namespace
