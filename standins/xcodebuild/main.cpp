// Stand-in for xcodebuild: behaves like a build (see build_standin.h).
#include "build_standin.h"

int main(int argc, char** argv) {
    return runBuildStandin(argc, argv);
}
