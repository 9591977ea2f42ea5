#include "launch_agent/launch_agent.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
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
    return dictionary;
}

std::optional<std::string> xml(const std::filesystem::path& daemonPath) {
    // A property list holds UTF-8 text only; another path would make a file launchd rejects.
    if (!isValidUTF8(daemonPath.string()) || !isValidUTF8(Paths::log().string())) {
        return std::nullopt;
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
    const auto file = plistURL();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fileFailure("cannot create", file.parent_path(), error);
    const auto bytes = xml(daemonPath);
    if (!bytes) {
        const auto invalid = std::make_error_code(std::errc::illegal_byte_sequence);
        return Failure{invalid.category().name(), invalid.value(),
                       "cannot write a property list for " + daemonPath.string() +
                           ": the path is not UTF-8 text"};
    }
    static_cast<void>(launchctl({"bootout", serviceTarget()}, kBootTimeout));
    if (const auto written = replaceFileAtomically(file, *bytes)) {
        return fileFailure("cannot write", file, written);
    }
    const auto loaded = launchctl({"bootstrap", domain(), file.string()}, kBootTimeout);
    if (loaded.status != 0) {
        return Failure{"Kettle", loaded.status,
                       "launchctl bootstrap failed: " + trimmedErrorText(loaded.stderrText)};
    }
    return std::nullopt;
}

void uninstall() {
    static_cast<void>(launchctl({"bootout", serviceTarget()}, kBootTimeout));
    std::error_code ignored;
    std::filesystem::remove(plistURL(), ignored);
}

}  // namespace kettle::LaunchAgent
