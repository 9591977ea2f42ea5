// A gated build's words, one per line: the tool ("xcodebuild" or "swift") and its arguments.
// Whether it compiles, the destinations it names and its rewrite with a compile-task cap must
// hold for any words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gate/build_arguments.h"
#include "gate/build_destinations.h"
#include "gate/build_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        words.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    const auto tool = kettle::BuildGate::toolNamed(words.front());
    if (!tool) return 0;
    words.erase(words.begin());
    (void)kettle::BuildGate::compiles(*tool, words);
    (void)kettle::BuildGate::destinations(words);
    for (const int64_t jobs : {1, 4, 64}) (void)kettle::BuildGate::rewrite(*tool, words, jobs);
    return 0;
}
