// Reading the newest release out of a downloadable-runtime index of 1,000 to 40,000 entries,
// every one a universal iOS 26 download and every other build with an arm64-only twin at the
// far end: the shape that made the arm64 rule's cost grow with the square of the index. The
// time per entry should stay flat (the fitted complexity is printed as "BigO").
#include <benchmark/benchmark.h>

#include <string>

#include "runtimes/runtimes.h"

namespace {

std::string entry(int minor, bool arm64Only) {
    const auto version = "26." + std::to_string(minor);
    std::string text = "<dict><key>name</key><string>iOS " + version +
                       " Simulator Runtime</string><key>platform</key>"
                       "<string>com.apple.platform.iphoneos</string><key>simulatorVersion</key>"
                       "<dict><key>version</key><string>" +
                       version + "</string><key>buildUpdate</key><string>B" +
                       std::to_string(minor) +
                       "</string></dict><key>fileSize</key><integer>7336630623</integer>"
                       "<key>architectures</key><array><string>arm64</string>";
    if (!arm64Only) text += "<string>x86_64</string>";
    return text + "</array></dict>";
}

std::string index(int entries) {
    const int universal = entries * 2 / 3;
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                       "<key>downloadables</key><array>";
    for (int minor = 0; minor < universal; ++minor) text += entry(minor, false);
    for (int minor = 0; minor < entries - universal; ++minor) text += entry(minor * 2, true);
    return text + "</array></dict></plist>";
}

void BM_LatestRelease(benchmark::State& state) {
    const auto data = index(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kettle::Runtimes::latestRelease(26, data));
    }
    state.SetComplexityN(state.range(0));
    state.counters["MB"] = static_cast<double>(data.size()) / 1e6;
}

BENCHMARK(BM_LatestRelease)
    ->RangeMultiplier(2)
    ->Range(1250, 40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
