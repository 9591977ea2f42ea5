#include <cstdio>

#include "commands.h"
#include "standard_output.h"

int main(int argc, char** argv) {
    // Line buffering: under the LaunchAgent every printed line reaches kettled.log at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    kettle::cli::Invocation invocation{argc > 0 ? argv[0] : "kettled", {}};
    for (int i = 1; i < argc; ++i) invocation.arguments.emplace_back(argv[i]);
    return kettle::cli::finishStandardOutput(kettle::cli::dispatch(invocation));
}
