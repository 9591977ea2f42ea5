// Start to answer and peak memory of `kettled mcp`, side by side with a minimal stdio server
// written with the official MCP SDK for Node.js and serving ten tools
// (tests/mcp-interop/minimal-server.mjs; needs `npm ci --prefix tests/mcp-interop`).
// Each iteration starts the server, sends `initialize` and `tools/list`, closes its input, and
// times until both answers have arrived; `peak_rss_MiB` is the largest resident size any run
// reached, as the kernel reports it when the server exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "platform/spawn.h"

namespace {

namespace fs = std::filesystem;

// Both requests go out together, without waiting for the first answer. Each is one line ending in
// a newline, and a server that answers each with one line produces the two newlines `runOnce`
// counts.
const char* const exchange =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
    "\n";

fs::path binDir() {
    return kettle::platform::executableDirectory();
}

// `__FILE__` is the source path given at compile time, so going up from bench/mcp_bench.cpp finds
// the interop directory only while the source tree stays where it was built.
fs::path interopDir() {
    return fs::path(__FILE__).parent_path().parent_path() / "tests/mcp-interop";
}

fs::path findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string entries = path ? path : "/usr/bin:/bin";
    // The `<=` gives an empty last entry its turn, which makes the candidate the bare name,
    // relative to the current directory. For "/a:/b", start goes 0, 3, 6 and the loop ends because
    // 6 is past the size of 5.
    for (std::size_t start = 0; start <= entries.size();) {
        auto end = entries.find(':', start);
        if (end == std::string::npos) end = entries.size();
        const fs::path candidate = fs::path(entries.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

struct Run {
    double seconds = 0;  // start until the second answer line arrived
    long peakKiB = 0;
    bool ok = false;
};

Run runOnce(const std::string& executable, const std::vector<std::string>& arguments) {
    Run run;
    auto input = kettle::platform::openPipe();
    auto output = kettle::platform::openPipe();
    if (!input || !output) return run;
    const kettle::platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = kettle::platform::spawnProcess(executable, arguments, input->readEnd.get(),
                                                     output->writeEnd.get(), null.get(), error);
    // The parent must drop its copies of the child's ends. While it held the output's write end,
    // the reads below would never see end of file.
    input->readEnd.reset();
    output->writeEnd.reset();
    if (pid <= 0) return run;
    const bool sent = !input->writeEnd.writeAll(exchange);
    // End of input is the server's cue to exit, which the draining loop and `wait4` below depend
    // on.
    input->writeEnd.reset();
    int lines = 0;
    char chunk[65536];
    ssize_t count = 0;
    // Answers may arrive split or joined, so newlines are counted rather than reads. End of file
    // or a read error ends the loop early with fewer than two, and the run is then not ok.
    while (lines < 2 && (count = ::read(output->readEnd.get(), chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < count; ++i) lines += chunk[i] == '\n';
    }
    // Taken before the drain and the wait, so the time includes spawning but not shutdown.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reading on to end of file keeps a server that is still writing from blocking on a full pipe
    // and never exiting.
    while (::read(output->readEnd.get(), chunk, sizeof chunk) > 0) {
    }
    output->readEnd.reset();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // `wait4` reports on this child alone, whereas RUSAGE_CHILDREN would give the largest child
    // reaped so far, mixing the two servers.
    run.peakKiB = usage.ru_maxrss;
    run.ok = sent && lines == 2 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void measure(benchmark::State& state, const std::string& executable,
             const std::vector<std::string>& arguments) {
    long peakKiB = 0;
    for (auto _ : state) {
        const Run run = runOnce(executable, arguments);
        if (!run.ok) {
            state.SkipWithError(("could not run " + executable).c_str());
            return;
        }
        // Required by `UseManualTime`, which takes the iteration's time from here instead of from
        // the clock around the loop.
        state.SetIterationTime(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

void BM_KettledMCP(benchmark::State& state) {
    measure(state, (binDir() / "kettled").string(), {"mcp"});
}

void BM_NodeSDKServer(benchmark::State& state) {
    const fs::path node = findOnPath("node");
    const fs::path server = interopDir() / "minimal-server.mjs";
    if (node.empty() || !fs::exists(interopDir() / "node_modules/@modelcontextprotocol/sdk")) {
        state.SkipWithError("node or tests/mcp-interop/node_modules is missing");
        return;
    }
    measure(state, node.string(), {server.string()});
}

BENCHMARK(BM_KettledMCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_NodeSDKServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
