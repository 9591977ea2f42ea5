#pragma once
// The "--name value" pairs that a benchmark program of its own (not a Google Benchmark one)
// takes after its name.
#include <string_view>

namespace kettle::bench {

/// Calls `use(name, value)` for each "--name value" pair; a last word without a value is left.
template <class Use>
void forEachOption(int argc, char** argv, Use use) {
    for (int index = 1; index + 1 < argc; index += 2)
        use(std::string_view(argv[index]), static_cast<const char*>(argv[index + 1]));
}

}  // namespace kettle::bench
