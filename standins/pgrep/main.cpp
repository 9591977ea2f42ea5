// pgrep for a Linux host, in the macOS form Kettle reads: `pgrep -lf <pattern>` prints
// "pid full command line" for every process whose command line matches the extended regular
// expression. Also -l (pid and name), -f (match the command line), -x (whole match), -i
// (ignore case), -P ppid[,ppid...]. Exit 0 when something matched, 1 when nothing did, 2 on
// a usage error, 3 on an internal error; pgrep never lists itself.
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "proc_table.h"

namespace {

struct Options {
    bool longOutput = false;
    bool fullCommand = false;
    bool exact = false;
    bool ignoreCase = false;
    std::set<pid_t> parents;
    std::string pattern;
};

int usage() {
    std::fprintf(stderr, "usage: pgrep [-filx] [-P ppid] pattern\n");
    return 2;
}

void addParents(const std::string& list, std::set<pid_t>& parents) {
    size_t start = 0;
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        parents.insert(static_cast<pid_t>(std::atol(list.substr(start, comma - start).c_str())));
        start = comma + 1;
    }
}

bool parse(int argc, char** argv, Options& options) {
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1] != '\0'; ++at) {
        const std::string word = argv[at];
        if (word.rfind("-P", 0) == 0) {
            if (word.size() > 2)
                addParents(word.substr(2), options.parents);
            else if (++at < argc)
                addParents(argv[at], options.parents);
            else
                return false;
            continue;
        }
        for (char flag : word.substr(1)) {
            switch (flag) {
                case 'l':
                    options.longOutput = true;
                    break;
                case 'f':
                    options.fullCommand = true;
                    break;
                case 'x':
                    options.exact = true;
                    break;
                case 'i':
                    options.ignoreCase = true;
                    break;
                default:
                    return false;
            }
        }
    }
    if (at < argc) options.pattern = argv[at++];
    return at == argc && (!options.pattern.empty() || !options.parents.empty());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage();
    std::string expression = options.pattern;
    if (options.exact) expression = "^(" + expression + ")$";
    regex_t regex;
    const int flags = REG_EXTENDED | REG_NOSUB | (options.ignoreCase ? REG_ICASE : 0);
    if (regcomp(&regex, expression.c_str(), flags) != 0) {
        std::fprintf(stderr, "pgrep: invalid pattern: %s\n", options.pattern.c_str());
        return 2;
    }
    const pid_t self = getpid();
    std::string out;
    bool found = false;
    for (const auto& process : standin::listProcesses()) {
        if (process.pid == self || process.args.empty()) continue;  // kernel threads have no argv
        if (!options.parents.empty() && !options.parents.contains(process.ppid)) continue;
        const auto commandLine = process.commandLine();
        const auto& subject = options.fullCommand ? commandLine : process.comm;
        if (regexec(&regex, subject.c_str(), 0, nullptr, 0) != 0) continue;
        found = true;
        out += std::to_string(process.pid);
        if (options.longOutput) out += " " + (options.fullCommand ? commandLine : process.comm);
        out += "\n";
    }
    regfree(&regex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return found ? 0 : 1;
}
