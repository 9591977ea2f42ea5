// An agent's MCP settings file: the first byte picks Claude Code's JSON, Cursor's JSON or Codex's
// TOML, the rest is the file. Kettle's entry, once added, is found again as its own and taken
// away again; nothing a file holds makes an edit crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/mcp_settings_edit.h"

namespace {

using kettle::MCPRegistration::Edit;
using kettle::MCPRegistration::Format;

const std::filesystem::path kDaemon = "/Applications/Kettle.app/Contents/MacOS/kettled";

Edit add(Format format, std::string_view text) {
    return format == Format::codexTOML ? kettle::MCPRegistration::addToTOML(text, kDaemon)
                                       : kettle::MCPRegistration::addToJSON(text, format, kDaemon);
}

Edit remove(Format format, std::string_view text) {
    return format == Format::codexTOML ? kettle::MCPRegistration::removeFromTOML(text)
                                       : kettle::MCPRegistration::removeFromJSON(text, format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto format = static_cast<Format>(data[0] % 3);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Edit added = add(format, text);
    if (added.kind == Edit::Kind::changed) {
        const Edit again = add(format, added.text);
        if (again.kind != Edit::Kind::unchanged || !again.hasOwnEntry) std::abort();
        if (remove(format, added.text).kind != Edit::Kind::changed) std::abort();
    }
    (void)remove(format, text);
    return 0;
}
