/*
 * Adds or removes one server entry in an agent's JSON settings by editing the text, so that the
 * user's layout and comments stay. The text is read in two ways: nlohmann's parser supplies the
 * values and JSONText the positions of the members. Each change also builds the value that the new
 * text should have, and checked() refuses the edit unless the new text parses to it. No file is
 * touched here; the caller gets an Edit and acts on it.
 */
#include <nlohmann/json.hpp>
#include <optional>

#include "agents/mcp_settings_edit.h"
#include "base/json_text.h"

namespace kettle::MCPRegistration {

namespace {

using nlohmann::json;

constexpr const char* kServers = "mcpServers";

// The same entry as entryText() writes, but as a value. The two must agree member for member, or
// checked() refuses every addition.
json entryValue(Format format, const std::filesystem::path& daemonPath) {
    json entry = json::object();
    if (format == Format::claudeJSON) entry["type"] = "stdio";
    entry["command"] = daemonPath.string();
    entry["args"] = json::array({"mcp"});
    return entry;
}

// The member count must match exactly, three with "type" for Claude and two otherwise, so an entry
// to which the user added, say, "env" is foreign and is neither rewritten nor removed.
bool isOwnEntry(const json& entry, Format format) {
    if (!entry.is_object()) return false;
    const bool claude = format == Format::claudeJSON;
    if (entry.size() != (claude ? 3u : 2u)) return false;
    if (claude && entry.value("type", json()) != "stdio") return false;
    const auto command = entry.find("command");
    if (command == entry.end() || !command->is_string()) return false;
    return isOwnCommand(command->get_ref<const std::string&>()) &&
           entry.value("args", json()) == json::array({"mcp"});
}

/// The file's value, or the line the parser stopped at. Comments are allowed: Cursor's
/// settings may carry them.
struct Parsed {
    json value;
    std::size_t errorLine = 0;
};

/// Deeper than any settings file an agent writes.
constexpr std::size_t kMaxNesting = 256;

Parsed parse(std::string_view text) {
    if (JSONText::nestingDepth(text) > kMaxNesting) return {json(json::value_t::discarded), 0};
    try {
        return {json::parse(text, nullptr, true, true), 0};
    } catch (const json::parse_error& error) {
        // `byte` counts from 1 while lineOf() gets an offset from 0; the test keeps a 0 from
        // wrapping round to a huge unsigned number.
        return {json(), JSONText::lineOf(text, error.byte > 0 ? error.byte - 1 : 0)};
    } catch (const json::exception&) {
        return {json(), 1};
    }
}

Edit refused(std::string problem) {
    return {Edit::Kind::refused, {}, std::move(problem)};
}

Edit unreadable(const Parsed& parsed) {
    if (parsed.errorLine > 0) {
        return refused("is not valid JSON (line " + std::to_string(parsed.errorLine) + ")");
    }
    if (parsed.value.is_discarded()) return refused("nests deeper than Kettle reads");
    return refused("does not hold a JSON object");
}

/// The edit to `text` when its new form reads as `expected`; refused otherwise, since the edit
/// would have changed more than Kettle's entry.
Edit checked(std::string text, const json& expected) {
    if (parse(text).value != expected) return refused("cannot be edited without changing the rest");
    return {Edit::Kind::changed, std::move(text), {}};
}

/// The member `key` of `object`, or null.
const json& member(const json& object, std::string_view key) {
    static const json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

/// Readers differ on which of two members with one name counts, so Kettle edits neither.
bool isAmbiguous(const JSONText::Object& object, std::string_view key) {
    return object.count(key) > 1;
}

Edit ambiguous(std::string_view key) {
    return refused("names " + std::string(key) + " more than once");
}

std::string quoted(std::string_view key) {
    return json(key).dump();
}

}  // namespace

Edit addToJSON(std::string_view text, Format format, const std::filesystem::path& daemonPath) {
    const json entry = entryValue(format, daemonPath);
    const std::string ownMember = quoted(serverName) + ": " + entryText(format, daemonPath);
    // Only a blank file gets a fresh document. One that holds nothing but comments contains a
    // slash, so it goes on to the parser, which rejects it, and the comments are not lost.
    if (JSONText::skipBlanksAndComments(text, 0) >= text.size() && text.find('/') == text.npos) {
        return checked("{\n  " + quoted(kServers) + ": {\n    " + ownMember + "\n  }\n}\n",
                       json{{kServers, {{serverName, entry}}}});
    }
    const Parsed parsed = parse(text);
    const auto root = JSONText::rootObject(text);
    if (!parsed.value.is_object() || !root) return unreadable(parsed);

    // Tested before the parsed value is used, because the parser keeps just one of two members
    // with the same name.
    if (isAmbiguous(*root, kServers)) return ambiguous(kServers);
    json expected = parsed.value;
    const auto* servers = root->find(kServers);
    if (!servers) {
        expected[kServers] = {{serverName, entry}};
        return checked(
            JSONText::appendMember(text, *root, quoted(kServers) + ": {" + ownMember + "}"),
            expected);
    }
    const json& existingServers = member(parsed.value, kServers);
    if (!existingServers.is_object())
        return refused("has a " + std::string(kServers) + " that is not an object");
    const auto object = JSONText::objectAt(text, servers->valueStart);
    if (!object) return refused("cannot be edited without changing the rest");
    if (isAmbiguous(*object, serverName)) return ambiguous(serverName);
    expected[kServers][std::string(serverName)] = entry;
    const auto* own = object->find(serverName);
    if (!own) return checked(JSONText::appendMember(text, *object, ownMember), expected);

    const json& existing = member(existingServers, serverName);
    if (!isOwnEntry(existing, format)) return {Edit::Kind::foreign, {}, {}};
    // Equal as values, so an entry that is merely spaced or ordered differently is left alone. The
    // final true sets `hasOwnEntry`, which writeEdit() reports as current.
    if (existing == entry) return {Edit::Kind::unchanged, {}, {}, true};
    std::string edited(text);
    edited.replace(own->valueStart, own->valueEnd - own->valueStart, entryText(format, daemonPath));
    return checked(std::move(edited), expected);
}

// Finding nothing to remove is no error: those paths return an unchanged Edit with `hasOwnEntry`
// false. That includes an mcpServers that is not an object, which addToJSON() refuses.
Edit removeFromJSON(std::string_view text, Format format) {
    if (JSONText::skipBlanksAndComments(text, 0) >= text.size()) return {};
    const Parsed parsed = parse(text);
    const auto root = JSONText::rootObject(text);
    if (!parsed.value.is_object() || !root) return unreadable(parsed);
    if (isAmbiguous(*root, kServers)) return ambiguous(kServers);
    const auto* servers = root->find(kServers);
    if (!servers || !member(parsed.value, kServers).is_object()) return {};
    const auto object = JSONText::objectAt(text, servers->valueStart);
    if (!object) return refused("cannot be edited without changing the rest");
    if (isAmbiguous(*object, serverName)) return ambiguous(serverName);
    const auto* own = object->find(serverName);
    if (!own) return {};
    if (!isOwnEntry(member(member(parsed.value, kServers), serverName), format)) {
        return {Edit::Kind::foreign, {}, {}};
    }
    json expected = parsed.value;
    // An mcpServers that this leaves empty stays in the file as an empty object.
    expected[kServers].erase(std::string(serverName));
    const auto index = static_cast<std::size_t>(own - object->members.data());
    return checked(JSONText::removeMember(text, *object, index), expected);
}

}  // namespace kettle::MCPRegistration
