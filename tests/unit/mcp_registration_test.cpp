/*
 * Checks the text edits that put Kettle's MCP server entry into an agent's settings and take it
 * out again, in two JSON formats and one TOML format. The helpers add and remove pick the function
 * for the format, and each returns an Edit whose kind tells a changed text from an unchanged,
 * foreign or refused one. Most tests compare whole texts, because bytes outside Kettle's own entry
 * must survive. Entries Kettle did not write are foreign to both directions, and texts it cannot
 * edit come back with a problem to show the user.
 */
#include <gtest/gtest.h>

#include <string>

#include "agents/mcp_registration.h"
#include "agents/mcp_settings_edit.h"

namespace kettle::MCPRegistration {
namespace {

// The two paths stand for one daemon before and after a move: an entry written for the first is
// still recognised as Kettle's when the second is added.
const std::filesystem::path kDaemon = "/opt/kettle/bin/kettled";
const std::filesystem::path kMoved = "/Applications/Kettle.app/Contents/MacOS/kettled";

// TOML has a single format here, so its functions take none, while the JSON functions need to know
// which client's entry to write.
Edit add(Format format, std::string_view text, const std::filesystem::path& daemon = kDaemon) {
    return format == Format::codexTOML ? addToTOML(text, daemon) : addToJSON(text, format, daemon);
}

Edit remove(Format format, std::string_view text) {
    return format == Format::codexTOML ? removeFromTOML(text) : removeFromJSON(text, format);
}

// The user's file gains exactly Kettle's entry, which the removal takes away again, leaving
// every byte as it was: comments, key order, other servers, indentation.
TEST(MCPRegistration, AddsOneEntryAndRemovesExactlyIt) {
    // The JSON cases take the entry's wording from entryText, so they test where it lands and not
    // how it reads. The TOML case spells its block out in full.
    const std::string cursor = entryText(Format::cursorJSON, kDaemon);
    const std::string claude = entryText(Format::claudeJSON, kDaemon);
    // In the first case the comma goes straight after the docs object, so the remark behind it
    // ends up behind the new entry, and removal brings it back. In the third, the mcpServers
    // inside a is not the top-level one, so a new map is added beside it.
    const struct {
        Format format;
        std::string before;
        std::string after;
        std::string restored = {};  ///< when not `before`
    } cases[] = {
        {Format::cursorJSON,
         "// my servers\n{\n  \"mcpServers\": {\n    /* docs */ \"docs\": {\"url\": "
         "\"https://x.example/mcp\"} // remote\n  },\n  \"zeta\": 1\n}\n",
         "// my servers\n{\n  \"mcpServers\": {\n    /* docs */ \"docs\": {\"url\": "
         "\"https://x.example/mcp\"},\n    \"kettle\": " +
             cursor + " // remote\n  },\n  \"zeta\": 1\n}\n"},
        {Format::claudeJSON, "{\"numStartups\":3,\"mcpServers\":{}}",
         "{\"numStartups\":3,\"mcpServers\":{\"kettle\": " + claude + "}}"},
        {Format::claudeJSON, "{\n  \"b\": [1, 2],\n  \"a\": {\"mcpServers\": 5}\n}",
         "{\n  \"b\": [1, 2],\n  \"a\": {\"mcpServers\": 5},\n  \"mcpServers\": {\"kettle\": " +
             claude + "}\n}",
         // The server map Kettle made stays, empty: the user may have had one like it.
         "{\n  \"b\": [1, 2],\n  \"a\": {\"mcpServers\": 5},\n  \"mcpServers\": {}\n}"},
        {Format::codexTOML,
         "# Codex settings\nmodel = \"o4\" # fast\n\n[mcp_servers.docs]\ncommand = \"npx\"\n"
         "args = [\"-y\", \"docs\"]\n",
         "# Codex settings\nmodel = \"o4\" # fast\n\n[mcp_servers.docs]\ncommand = \"npx\"\n"
         "args = [\"-y\", \"docs\"]\n\n[mcp_servers.kettle]\ncommand = "
         "\"/opt/kettle/bin/kettled\"\nargs = [\"mcp\"]\n"},
    };
    for (const auto& c : cases) {
        const Edit added = add(c.format, c.before);
        // A failed edit ends the test here, since the steps below work on the added text.
        ASSERT_EQ(added.kind, Edit::Kind::changed) << c.before << added.problem;
        EXPECT_EQ(added.text, c.after);
        // Adding twice must change nothing, or repeated registration would keep rewriting the
        // user's file.
        EXPECT_EQ(add(c.format, added.text).kind, Edit::Kind::unchanged);
        const Edit removed = remove(c.format, added.text);
        ASSERT_EQ(removed.kind, Edit::Kind::changed) << added.text << removed.problem;
        // An empty restored means the text must return to before, byte for byte. Only the case
        // where Kettle had to create the server map sets it.
        EXPECT_EQ(removed.text, c.restored.empty() ? c.before : c.restored);
        // A file without the entry has nothing to remove, which is a result of its own and not an
        // error.
        EXPECT_EQ(remove(c.format, c.before).kind, Edit::Kind::unchanged);
    }
}

TEST(MCPRegistration, AMissingFileGetsOnlyKettlesEntry) {
    // Empty text stands for the missing file. JSON then needs the enclosing object and server map
    // as well, while in TOML the block is a complete file by itself.
    EXPECT_EQ(add(Format::cursorJSON, "").text,
              "{\n  \"mcpServers\": {\n    \"kettle\": " + entryText(Format::cursorJSON, kDaemon) +
                  "\n  }\n}\n");
    EXPECT_EQ(add(Format::codexTOML, "").text, tomlBlock(kDaemon));
    // Taking out the only block leaves an empty text, with no blank line or header behind.
    EXPECT_EQ(remove(Format::codexTOML, tomlBlock(kDaemon)).text, "");
}

TEST(MCPRegistration, KettlesOwnOlderEntryFollowsTheDaemon) {
    const std::string json =
        "{\"mcpServers\": {\"kettle\": " + entryText(Format::claudeJSON, kDaemon) + ", \"x\": {}}}";
    // The entry is replaced where it stands, so x keeps its place after it.
    EXPECT_EQ(
        add(Format::claudeJSON, json, kMoved).text,
        "{\"mcpServers\": {\"kettle\": " + entryText(Format::claudeJSON, kMoved) + ", \"x\": {}}}");
    // The comma and the blank after the entry go with it; otherwise the object would begin with a
    // comma and no longer parse.
    EXPECT_EQ(remove(Format::claudeJSON, json).text, "{\"mcpServers\": {\"x\": {}}}");

    const std::string toml = "[a]\nb = 1\n\n" + tomlBlock(kDaemon) + "\n[c]\nd = 2\n";
    EXPECT_EQ(add(Format::codexTOML, toml, kMoved).text,
              "[a]\nb = 1\n\n" + tomlBlock(kMoved) + "\n[c]\nd = 2\n");
    // The block stands between two blank lines, and removal takes one of them along, so a and c
    // end up separated by a single blank line.
    EXPECT_EQ(remove(Format::codexTOML, toml).text, "[a]\nb = 1\n\n[c]\nd = 2\n");

    // As Codex may write it back: other spacing, a literal string, a comment for the next table.
    const std::string rewritten =
        "[a]\nb = 1\n\n[mcp_servers.kettle]\ncommand = '/opt/kettle/bin/kettled'\nargs = [ \"mcp\" "
        "]\n\n# the next one\n[c]\nd = 2\n";
    // Entries are compared by value: single quotes and extra blanks do not make the entry a
    // different one.
    EXPECT_EQ(add(Format::codexTOML, rewritten).kind, Edit::Kind::unchanged);
    // Once the path differs, the whole table is rewritten in Kettle's own spelling. The comment
    // before the next table is not part of it and stays.
    EXPECT_EQ(add(Format::codexTOML, rewritten, kMoved).text,
              "[a]\nb = 1\n\n" + tomlBlock(kMoved) + "\n# the next one\n[c]\nd = 2\n");
    EXPECT_EQ(remove(Format::codexTOML, rewritten).text,
              "[a]\nb = 1\n\n# the next one\n[c]\nd = 2\n");

    // Non-ASCII text in strings and comments is the user's and stays as it is, also where the
    // parser looks for blanks (after a line-ending backslash).
    const std::string accents =
        "# caf\u00e9 \u2014 r\u00e9glages\nnote = \"\"\"a \\\n  \u00e9t\u00e9\"\"\"\n";
    // The daemon's path has an accent too, so the unchanged result below needs the path read back
    // from the file to equal the one given.
    const std::filesystem::path accented = "/Users/Ren\u00e9e/bin/kettled";
    const Edit withAccents = add(Format::codexTOML, accents, accented);
    EXPECT_EQ(withAccents.text, accents + "\n" + tomlBlock(accented));
    EXPECT_EQ(add(Format::codexTOML, withAccents.text, accented).kind, Edit::Kind::unchanged);
    EXPECT_EQ(remove(Format::codexTOML, withAccents.text).text, accents);

    // A line like Kettle's header inside a multi-line string is text, not the table.
    const std::string quoting = "note = \"\"\"\n[mcp_servers.kettle]\n\"\"\"\n";
    const Edit added = add(Format::codexTOML, quoting);
    EXPECT_EQ(added.text, quoting + "\n" + tomlBlock(kDaemon));
    EXPECT_EQ(remove(Format::codexTOML, added.text).text, quoting);
    // Only the real table follows the daemon to its new path; the same header inside the string
    // still stays.
    EXPECT_EQ(add(Format::codexTOML, added.text, kMoved).text, quoting + "\n" + tomlBlock(kMoved));
}

// An entry called kettle that Kettle would not have written is the user's, whichever way it
// differs.
TEST(MCPRegistration, AnotherKettleEntryIsLeftAlone) {
    // Each entry differs in one respect or more: a command without an absolute path, an extra env,
    // a url, a missing or different type, or another program. Even an empty env is enough.
    const struct {
        Format format;
        std::string text;
    } cases[] = {
        {Format::cursorJSON,
         R"({"mcpServers": {"kettle": {"command": "kettled", "args": ["mcp"]}}})"},
        {Format::cursorJSON,
         R"({"mcpServers": {"kettle": {"command": "/bin/kettled", "args": ["mcp"], "env": {}}}})"},
        {Format::cursorJSON, R"({"mcpServers": {"kettle": {"url": "https://k.example"}}})"},
        {Format::claudeJSON,
         R"({"mcpServers": {"kettle": {"command": "/bin/kettled", "args": ["mcp"]}}})"},
        {Format::claudeJSON,
         R"({"mcpServers": {"kettle": {"type": "sse", "command": "/bin/kettled", "args": ["mcp"]}}})"},
        {Format::codexTOML, "[mcp_servers.kettle]\ncommand = \"npx\"\nargs = [\"mcp\"]\n"},
        {Format::codexTOML,
         "[mcp_servers.kettle]\ncommand = \"/bin/kettled\"\nargs = [\"mcp\"]\nenv = { A = \"1\" "
         "}\n"},
        // Kettle's values, spelled in a way Kettle does not write: it cannot take them out alone.
        {Format::codexTOML,
         "[mcp_servers]\nkettle = { command = \"/bin/kettled\", args = [\"mcp\"] }\n"},
    };
    for (const auto& c : cases) {
        // Both directions must stop: adding would overwrite the user's server, and removing would
        // delete it.
        EXPECT_EQ(add(c.format, c.text).kind, Edit::Kind::foreign) << c.text;
        EXPECT_EQ(remove(c.format, c.text).kind, Edit::Kind::foreign) << c.text;
    }
}

TEST(MCPRegistration, AFileKettleCannotReadOrEditIsRefusedWithTheLine) {
    const struct {
        Format format;
        std::string text;
        std::string problem;
    } cases[] = {
        {Format::cursorJSON, "{\n  \"mcpServers\": {\n    \"a\": 1,\n  }\n}\n",
         "is not valid JSON (line 4)"},
        {Format::claudeJSON, "[1, 2]", "does not hold a JSON object"},
        {Format::claudeJSON, "{\"mcpServers\": [1]}", "has a mcpServers that is not an object"},
        {Format::codexTOML, "model = \"o4\"\n\n[mcp_servers\n", "is not valid TOML (line 3)"},
        // The parser's own checks once stopped the process here.
        {Format::codexTOML, "model = \"o4\"\n[(mcp_servers.docs]\n", "is not valid TOML (line 2)"},
        {Format::codexTOML, "mcp_servers = { docs = { command = \"npx\" } }\n",
         "cannot be edited without changing the rest"},
    };
    for (const auto& c : cases) {
        const Edit edit = add(c.format, c.text);
        EXPECT_EQ(edit.kind, Edit::Kind::refused) << c.text;
        EXPECT_EQ(edit.problem, c.problem) << c.text;
    }
    EXPECT_EQ(remove(Format::cursorJSON, "{\"a\": }").problem, "is not valid JSON (line 1)");
    // The first kettle is the user's and the second is Kettle's own. Many JSON parsers keep just
    // one of two equal keys, so an edit based on the parsed value could change the wrong entry;
    // both directions refuse instead.
    const std::string twice =
        R"({"mcpServers": {"kettle": {"url": "https://k.example"}, "kettle": )" +
        entryText(Format::cursorJSON, kDaemon) + "}}";
    EXPECT_EQ(add(Format::cursorJSON, twice, kMoved).problem, "names kettle more than once");
    EXPECT_EQ(remove(Format::cursorJSON, twice).problem, "names kettle more than once");
    // With the object around them, the arrays nest 301 deep. The text is valid JSON, so the
    // problem must name the depth and not a syntax error.
    const std::string deep = "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}";
    EXPECT_EQ(add(Format::cursorJSON, deep).problem, "nests deeper than Kettle reads");
}

}  // namespace
}  // namespace kettle::MCPRegistration
