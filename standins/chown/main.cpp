// chown for a Linux host, in the one form Kettle's driver install line uses:
// `chown -R OWNER[:GROUP] PATH...`. A user cannot give files to root, so the stand-in checks
// that every path exists and appends the call to $KETTLE_STANDIN_ROOT/chown-calls.log (the
// arguments separated by tabs) instead. Exit 1 when a path is missing, 64 on a usage error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "standin_env.h"

int main(int argc, char** argv) {
    int at = 1;
    if (at < argc && std::string(argv[at]) == "-R") ++at;
    if (argc - at < 2) {
        std::fprintf(stderr, "usage: chown [-R] owner[:group] file ...\n");
        return 64;
    }
    int status = 0;
    for (int i = at + 1; i < argc; ++i) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(argv[i], error))) {
            std::fprintf(stderr, "chown: %s: No such file or directory\n", argv[i]);
            status = 1;
        }
    }
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + std::string(argv[i]);
    standin::appendLine(standin::standinRoot() / "chown-calls.log", line);
    return status;
}
