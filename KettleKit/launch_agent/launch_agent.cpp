#include "launch_agent/launch_agent.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "base/shell.h"
#include "base/utf8.h"
#include "platform/home_directory.h"
#include "platform/tool_paths.h"
#include "settings/launch_agent_label.h"
#include "settings/paths.h"

namespace kettle::LaunchAgent {

namespace {

/// launchctl's standard error is a line or two; a bound keeps a runaway one out of the message.
constexpr size_t kMaxErrorText = 2000;

/// bootout returns before launchd has let go of the job, and launchd gives a job that ignores
/// SIGTERM 20 s before it kills it: the wait for the label to go covers that and a little more.
constexpr auto kUnloadWait = std::chrono::seconds(25);
constexpr auto kUnloadPoll = std::chrono::milliseconds(100);

/// A bootstrap refused for a moment is tried again this many times, after pauses that double.
constexpr int kBootstrapRetries = 3;
constexpr auto kFirstRetryPause = std::chrono::milliseconds(250);

/// Serialises installs and uninstalls, so each sees launchd and the plist as the last one left
/// them.
std::filesystem::path lockFile() {
    return Paths::supportDir() / "launch-agent.lock";
}

Failure fileFailure(const std::string& what, const std::filesystem::path& path,
                    std::error_code error) {
    return Failure{error.category().name(), error.value(),
                   what + " " + path.string() + ": " + error.message()};
}

ShellResult launchctl(const std::vector<std::string>& arguments, double timeoutSeconds) {
    return Shell::run(platform::tools().launchctl, arguments, timeoutSeconds);
}

std::string trimmedErrorText(std::string text) {
    if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void setString(plist_t dictionary, const char* key, const std::string& value) {
    plist_dict_set_item(dictionary, key, plist_new_string(value.c_str()));
}

size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

bool isControlCharacter(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    return first == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;  // C1
}

std::string hexEscape(const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

/// Why `text` cannot go into a property list launchd reads back as written: XML holds only
/// UTF-8 text, most control characters not at all, and line ends come back changed.
std::optional<std::string> unwritable(std::string_view text) {
    if (!isValidUTF8(text)) return "the path is not UTF-8 text";
    for (size_t at = 0; at < text.size(); at += sequenceLength(text[at])) {
        if (isControlCharacter(text.substr(at, sequenceLength(text[at])))) {
            return "the path holds control characters";
        }
    }
    return std::nullopt;
}

/// `text` safe to print: control characters and bytes that are not UTF-8 escaped.
std::string printable(std::string_view text) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const auto character = text.substr(at, sequenceLength(lead));
        if (!isValidUTF8(character)) {
            result += hexEscape("\\x%02x", lead);
            at += 1;
            continue;
        }
        if (!isControlCharacter(character)) {
            result += character;
        } else if (character.size() == 1) {
            result += hexEscape("\\x%02x", lead);
        } else {
            result += hexEscape("\\u%04x", static_cast<unsigned char>(character[1]));
        }
        at += character.size();
    }
    return result;
}

/// Unloads the agent and waits, within a bound, until launchd no longer knows it: a bootstrap
/// of the same label fails until then. Neither outcome is an error; a bootstrap reports it.
void unload() {
    static_cast<void>(launchctl({"bootout", serviceTarget()}, kBootTimeout));
    const auto deadline = std::chrono::steady_clock::now() + kUnloadWait;
    while (isLoaded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kUnloadPoll);
    }
}

/// launchd's refusals that pass: EIO (the label is still draining), EINPROGRESS, EALREADY.
bool mayPass(int status) {
    return status == 5 || status == 36 || status == 37;
}

ShellResult bootstrap(const std::filesystem::path& file) {
    auto result = launchctl({"bootstrap", domain(), file.string()}, kBootTimeout);
    auto pause = kFirstRetryPause;
    for (int retry = 0; retry < kBootstrapRetries && mayPass(result.status); ++retry) {
        std::this_thread::sleep_for(pause);
        pause *= 2;
        result = launchctl({"bootstrap", domain(), file.string()}, kBootTimeout);
    }
    return result;
}

}  // namespace

std::string label() {
    return std::string(kLaunchAgentLabel);
}

std::filesystem::path plistURL() {
    // Appended step by step: GCC 12 at -O2 misreads a chain of / and + here as an overflow.
    std::string name = label();
    name.append(".plist");
    auto file = platform::homeDirectory();
    file /= "Library/LaunchAgents";
    file /= name;
    return file;
}

std::string domain() {
    return "gui/" + std::to_string(::getuid());
}

std::string serviceTarget() {
    return domain() + "/" + label();
}

/// The folders this shell chose through the environment, as the daemon must see them. launchd
/// starts the daemon with an environment of its own, so without them the daemon would keep its
/// files where `kettled status` in this shell does not look. Absolute, since launchd starts it in
/// "/"; a queue home written with "~" is left for the daemon to expand in the same home.
std::vector<std::pair<std::string, std::string>> chosenHomes() {
    std::vector<std::pair<std::string, std::string>> homes;
    std::error_code error;
    if (std::getenv("KETTLE_HOME") != nullptr) {
        const auto support = std::filesystem::absolute(Paths::supportDir(), error);
        homes.emplace_back("KETTLE_HOME", (error ? Paths::supportDir() : support).string());
    }
    if (const char* harbor = std::getenv("HARBOR_HOME"); harbor != nullptr) {
        const std::string value = harbor;
        const bool fromHome = value == "~" || value.starts_with("~/");
        const auto absolute = std::filesystem::absolute(value, error);
        homes.emplace_back("HARBOR_HOME", fromHome || error ? value : absolute.string());
    }
    return homes;
}

Plist plist(const std::filesystem::path& daemonPath) {
    Plist dictionary(plist_new_dict());
    plist_t node = dictionary.get();
    setString(node, "Label", label());
    plist_t arguments = plist_new_array();
    plist_array_append_item(arguments, plist_new_string(daemonPath.string().c_str()));
    plist_array_append_item(arguments, plist_new_string("run"));
    plist_dict_set_item(node, "ProgramArguments", arguments);
    plist_dict_set_item(node, "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(node, "KeepAlive", plist_new_bool(1));
    setString(node, "ProcessType", "Background");
    plist_dict_set_item(node, "Nice", plist_new_uint(5));
    const auto log = Paths::log().string();
    setString(node, "StandardOutPath", log);
    setString(node, "StandardErrorPath", log);
    if (const auto homes = chosenHomes(); !homes.empty()) {
        plist_t environment = plist_new_dict();
        for (const auto& [name, value] : homes) setString(environment, name.c_str(), value);
        plist_dict_set_item(node, "EnvironmentVariables", environment);
    }
    return dictionary;
}

std::optional<std::string> xml(const std::filesystem::path& daemonPath) {
    if (unwritable(daemonPath.string()) || unwritable(Paths::log().string())) return std::nullopt;
    for (const auto& home : chosenHomes()) {
        if (unwritable(home.second)) return std::nullopt;
    }
    const auto dictionary = plist(daemonPath);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary.get(), &text, &length);
    if (text == nullptr) return std::nullopt;
    std::string result(text, length);
    std::free(text);  // libplist allocates with malloc
    return result;
}

bool isInstalled() {
    std::error_code ignored;
    return std::filesystem::exists(plistURL(), ignored);
}

bool isLoaded() {
    return launchctl({"print", serviceTarget()}, kPrintTimeout).status == 0;
}

std::optional<Failure> install(const std::filesystem::path& daemonPath) {
    if (const auto error = Paths::ensureSupportDir()) {
        return fileFailure("cannot create", Paths::supportDir(), error);
    }
    const auto lock = FileLock::onFile(lockFile());
    const auto file = plistURL();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fileFailure("cannot create", file.parent_path(), error);
    const auto bytes = xml(daemonPath);
    if (!bytes) {
        const auto invalid = std::make_error_code(std::errc::illegal_byte_sequence);
        std::string path =
            unwritable(daemonPath.string()) ? daemonPath.string() : Paths::log().string();
        for (const auto& home : chosenHomes()) {
            if (unwritable(home.second) && !unwritable(path)) path = home.second;
        }
        return Failure{invalid.category().name(), invalid.value(),
                       "cannot write a property list for " + printable(path) + ": " +
                           unwritable(path).value_or("")};
    }
    unload();
    if (const auto written = replaceFileAtomically(file, *bytes)) {
        return fileFailure("cannot write", file, written);
    }
    const auto loaded = bootstrap(file);
    if (loaded.status != 0) {
        return Failure{"Kettle", loaded.status,
                       "launchctl bootstrap failed: " + trimmedErrorText(loaded.stderrText)};
    }
    return std::nullopt;
}

void uninstall() {
    const auto lock = FileLock::onFile(lockFile());
    unload();
    std::error_code ignored;
    std::filesystem::remove(plistURL(), ignored);
}

}  // namespace kettle::LaunchAgent
