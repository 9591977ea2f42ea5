#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// toml++ 3.3 asserts its parser's expectations in debug builds and hands them to the optimiser as
// assumptions in clang's release builds. One of them holds only for valid input: a table header
// that starts with a character no key starts with ("[(a]") breaks it, although the parser goes on
// to report that very error. A user's file may hold anything, so the checks are left out here.
#ifdef NDEBUG
#undef NDEBUG
#define KETTLE_TOML_RESTORE_NDEBUG
#endif
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
#ifdef KETTLE_TOML_RESTORE_NDEBUG
#define NDEBUG
#undef KETTLE_TOML_RESTORE_NDEBUG
#endif

#include "agents/mcp_settings_edit.h"

namespace kettle::MCPRegistration {

namespace {

constexpr std::string_view kHeader = "[mcp_servers.kettle]";
constexpr std::string_view kArgsLine = "args = [\"mcp\"]";

struct Parsed {
    std::optional<toml::table> table;
    std::size_t errorLine = 0;
};

/// The text as toml++ may safely read it. Asked whether a character from U+00A1 to U+FEFF is a
/// blank, toml++ 3.3 reaches a point it marks unreachable, and it asks that inside multi-line
/// strings too. TOML allows non-ASCII characters only in strings and comments, where another
/// character in their place changes the file's values but not its shape, so each byte of one is
/// read as "@", which no key or value outside a string can start with. Lines stay where they
/// are; a byte order mark, which the parser skips, goes.
std::string parserSafe(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string safe(text);
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '@';
    }
    return safe;
}

Parsed parse(std::string_view text) {
    try {
        return {toml::parse(parserSafe(text)), 0};
    } catch (const toml::parse_error& error) {
        return {std::nullopt, std::max<std::size_t>(error.source().begin.line, 1)};
    }
}

/// A TOML basic string: quotes, backslashes and control characters escaped.
std::string basicString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const toml::table* kettleTable(const toml::table& document) {
    const auto* servers = document.get_as<toml::table>("mcp_servers");
    return servers ? servers->get_as<toml::table>(std::string_view(serverName)) : nullptr;
}

bool isOwnEntry(const toml::table& entry) {
    if (entry.size() != 2) return false;
    const auto command = entry["command"].value<std::string>();
    const auto* args = entry.get_as<toml::array>("args");
    return command && isOwnCommand(*command) && args && args->size() == 1 &&
           (*args)[0].value<std::string>() == "mcp";
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\n')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

using Span = std::pair<std::size_t, std::size_t>;

/// The spans that may be Kettle's table: a header line "[mcp_servers.kettle]" and the key lines
/// under it, up to the next table; comments and blank lines before that table are left to it.
/// Such a line may also sit inside a multi-line string, so each span is only a candidate: the
/// edit that removes exactly the entry says which one is the table. None when the entry is
/// written without that header (inline, or as dotted keys).
std::vector<Span> candidateBlocks(std::string_view text) {
    auto nextLine = [text](std::size_t start) {
        const auto end = text.find('\n', start);
        return end == text.npos ? text.size() : end + 1;
    };
    std::vector<Span> spans;
    for (std::size_t start = 0; start < text.size(); start = nextLine(start)) {
        if (trimmed(text.substr(start, nextLine(start) - start)) != kHeader) continue;
        std::size_t end = nextLine(start);
        for (std::size_t at = end; at < text.size(); at = nextLine(at)) {
            const auto line = trimmed(text.substr(at, nextLine(at) - at));
            if (line.starts_with('[')) break;
            if (!line.empty() && !line.starts_with('#')) end = nextLine(at);
        }
        spans.emplace_back(start, end);
    }
    return spans;
}

/// The document without Kettle's entry, and without a server table left empty by that.
toml::table withoutEntry(toml::table document) {
    if (auto* servers = document.get_as<toml::table>("mcp_servers")) {
        servers->erase(std::string_view(serverName));
        if (servers->empty()) document.erase("mcp_servers");
    }
    return document;
}

Edit refused(std::string problem) {
    return {Edit::Kind::refused, {}, std::move(problem)};
}

Edit unreadable(const Parsed& parsed) {
    return refused("is not valid TOML (line " + std::to_string(parsed.errorLine) + ")");
}

/// The edit when the new text reads as the old one apart from Kettle's entry, and that entry is
/// as `wanted` says (Kettle's own, or none).
Edit checked(std::string text, const toml::table& before, bool wantEntry) {
    const Parsed after = parse(text);
    const bool ok = after.table && withoutEntry(*after.table) == withoutEntry(before) &&
                    (kettleTable(*after.table) != nullptr) == wantEntry;
    if (!ok) return refused("cannot be edited without changing the rest");
    return {Edit::Kind::changed, std::move(text), {}};
}

}  // namespace

std::string tomlBlock(const std::filesystem::path& daemonPath) {
    std::string block(kHeader);
    block += "\ncommand = " + basicString(daemonPath.string()) + "\n";
    block += kArgsLine;
    block += "\n";
    return block;
}

Edit addToTOML(std::string_view text, const std::filesystem::path& daemonPath) {
    const Parsed parsed = parse(text);
    if (!parsed.table) return unreadable(parsed);
    const std::string block = tomlBlock(daemonPath);
    const auto* entry = kettleTable(*parsed.table);
    if (!entry) {
        std::string edited(text);
        // A blank line between the user's last line and Kettle's table.
        if (!edited.empty() && !edited.ends_with('\n')) edited += '\n';
        if (!edited.empty()) edited += '\n';
        edited += block;
        return checked(std::move(edited), *parsed.table, true);
    }
    const auto spans = candidateBlocks(text);
    if (!isOwnEntry(*entry) || spans.empty()) return {Edit::Kind::foreign, {}, {}};
    if ((*entry)["command"].value<std::string>() == parserSafe(daemonPath.string())) {
        return {Edit::Kind::unchanged, {}, {}, true};
    }
    for (const auto& [start, end] : spans) {
        std::string replacement = block;
        // The last line of a file may end without a line break; Kettle's then does too.
        if (end == text.size() && !text.ends_with('\n')) replacement.pop_back();
        std::string edited(text);
        edited.replace(start, end - start, replacement);
        Edit edit = checked(std::move(edited), *parsed.table, true);
        if (edit.kind == Edit::Kind::changed) return edit;
    }
    return refused("cannot be edited without changing the rest");
}

Edit removeFromTOML(std::string_view text) {
    const Parsed parsed = parse(text);
    if (!parsed.table) return unreadable(parsed);
    const auto* entry = kettleTable(*parsed.table);
    if (!entry) return {};
    const auto spans = candidateBlocks(text);
    if (!isOwnEntry(*entry) || spans.empty()) return {Edit::Kind::foreign, {}, {}};
    for (auto [start, end] : spans) {
        // The blank line Kettle put before its table goes with it.
        if (start >= 2 && text.substr(start - 2, 2) == "\n\n") --start;
        std::string edited(text);
        edited.erase(start, end - start);
        Edit edit = checked(std::move(edited), *parsed.table, false);
        if (edit.kind == Edit::Kind::changed) return edit;
    }
    return refused("cannot be edited without changing the rest");
}

}  // namespace kettle::MCPRegistration
