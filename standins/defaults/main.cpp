// Stand-in for defaults: reads, writes and deletes keys of a preference domain, kept as one
// JSON object per domain in $HOME/Library/Preferences/<domain>.json.
//
//   defaults read <domain> <key>                     prints the value; exit 1 when absent
//   defaults write <domain> <key> [-int|-string|-bool] <value>
//   defaults delete <domain> [<key>]                 exit 1 when absent
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns the exit code 1, so callers can print the message and end in one return statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

/// The domain's file; nothing for a name that would leave the preferences folder.
std::optional<fs::path> domainFile(const std::string& domain) {
    if (domain.empty() || domain == "." || domain == ".." ||
        domain.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/tmp") / "Library" / "Preferences" /
           (domain + ".json");
}

// A missing file, broken JSON and a top-level value that is no object all count as an empty
// domain, so callers can look up keys without checking the type.
json load(const fs::path& file) {
    std::ifstream stream(file);
    if (!stream) return json::object();
    auto value = json::parse(stream, nullptr, false);
    return value.is_object() ? value : json::object();
}

bool save(const fs::path& file, const json& value) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // The new content goes to a neighbour file first and is then renamed over the old one. Being
    // in the same folder, both are on one file system, which rename needs.
    const auto temporary = file.string() + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::trunc);
        if (!stream) return false;
        stream << value.dump(2) << "\n";
        if (!stream) return false;
    }
    // The block above closes the stream, and so flushes it, before the file takes its final name.
    fs::rename(temporary, file, error);
    return !error;
}

// Strings lose their JSON quotes and booleans become 1 or 0; a number such as 42 prints as it is.
std::string printed(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return value.dump();
}

// A lone value is stored as a string: "5" stays text, while "-int 5" stores the number 5. Nothing
// is returned for an unknown type or a wrong number of arguments.
std::optional<json> typedValue(const std::vector<std::string>& args) {
    if (args.size() == 1) return json(args[0]);
    if (args.size() != 2) return std::nullopt;
    const auto& type = args[0];
    const auto& text = args[1];
    if (type == "-string") return json(text);
    // Text other than these three spellings, "NO" included, is stored as false.
    if (type == "-bool") return json(text == "YES" || text == "true" || text == "1");
    if (type == "-int" || type == "-integer") {
        char* end = nullptr;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be a number, so "12x" is refused. Empty text needs its own test,
        // because strtoll stops at its terminator and would pass as 0.
        if (text.empty() || *end != '\0') return std::nullopt;
        return json(number);
    }
    return std::nullopt;
}

int read(const fs::path& file, const std::string& domain, const std::string& key) {
    const auto values = load(file);
    if (!values.contains(key)) {
        return fail("The domain/default pair of (" + domain + ", " + key + ") does not exist");
    }
    std::printf("%s\n", printed(values[key]).c_str());
    return 0;
}

int write(const fs::path& file, const std::string& key, const std::vector<std::string>& rest) {
    const auto value = typedValue(rest);
    // Checked before the domain is loaded, so a bad argument leaves the file untouched.
    if (!value) return fail("Unexpected argument; leaving defaults unchanged.");
    auto values = load(file);
    values[key] = *value;
    return save(file, values) ? 0 : fail("Could not write domain");
}

int remove(const fs::path& file, const std::string& domain, const std::vector<std::string>& rest) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return fail("Domain (" + domain + ") not found.\nDefaults have not been changed.");
    }
    // Without a key the whole domain goes, by deleting its file; with one, the remaining keys are
    // saved back.
    if (rest.empty()) return fs::remove(file, error) ? 0 : fail("Could not delete domain");
    auto values = load(file);
    if (!values.contains(rest[0])) {
        return fail("Domain (" + domain + ") not found.\nDefaults have not been changed.");
    }
    values.erase(rest[0]);
    return save(file, values) ? 0 : fail("Could not write domain");
}

}  // namespace

// For "write app volume -int 5" the domain is "app" and rest is {"volume", "-int", "5"}: rest[0]
// is the key, and typedValue gets {"-int", "5"}. A command with the wrong number of arguments
// falls through to the usage message.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return fail("usage: defaults read|write|delete <domain> [<key> ...]");
    const auto& command = args[0];
    const auto file = domainFile(args[1]);
    if (!file) return fail("Invalid domain name");
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "read" && rest.size() == 1) return read(*file, args[1], rest[0]);
    if (command == "write" && rest.size() >= 2) {
        return write(*file, rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    if (command == "delete" && rest.size() <= 1) return remove(*file, args[1], rest);
    return fail("usage: defaults read|write|delete <domain> [<key> ...]");
}
