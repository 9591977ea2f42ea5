// Writes kettled's manual page and shell completions into a folder laid out as an install
// prefix's share/, for the build to install.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "kettle_version.h"
#include "man_page.h"
#include "shell_completions.h"

namespace {

// Creates the missing parent folders, then replaces the file. A failure of either step ends up in
// the same error code, is reported on stderr with the file's path and gives false.
bool write(const std::filesystem::path& file, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (!error) error = kettle::replaceFileAtomically(file, text);
    if (!error) return true;
    std::fprintf(stderr, "kettled-reference: %s: %s\n", file.c_str(), error.message().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program's own name, so exactly one folder must be given. A wrong count exits
    // with 2, a failed write with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kettled-reference <share folder>\n");
        return 2;
    }
    const std::filesystem::path share = argv[1];
    using namespace kettle::cli;
    // The && chain stops at the first file that fails: later ones are not attempted, earlier ones
    // stay in place.
    const bool written = write(share / "man/man1/kettled.1", manPage(kettle::kKettleVersion)) &&
                         write(share / "bash-completion/completions/kettled", bashCompletion()) &&
                         write(share / "zsh/site-functions/_kettled", zshCompletion()) &&
                         write(share / "fish/vendor_completions.d/kettled.fish", fishCompletion());
    return written ? 0 : 1;
}
