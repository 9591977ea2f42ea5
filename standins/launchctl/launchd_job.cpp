/*
 * Reads property lists into LaunchdJob values, parses the domain and service words of a command,
 * and finds loaded jobs in a registry of JSON files. readJob and the parsers return an empty
 * optional when a part has the wrong shape, so callers never get a half-filled value. Labels go
 * through isUsableLabel there because registryEntry makes a file name of them. loadedEntry ties
 * the registry to live processes: a file counts only while the supervisor it names is running.
 */
#include "launchd_job.h"

#include <cctype>
#include <fstream>

#include "base/atomic_file.h"
#include "plist_json.h"
#include "standin_env.h"

namespace standin {

namespace {

constexpr size_t kMaxLabel = 255;

// A missing key gives an empty string; nullopt means a value of another type, for which readJob
// refuses the whole plist. A missing Label is refused too, since the empty string is not a usable
// label.
std::optional<std::string> stringKey(const nlohmann::json& plist, const char* key) {
    if (!plist.contains(key)) return std::string();
    if (!plist[key].is_string()) return std::nullopt;
    return plist[key].get<std::string>();
}

// Only real booleans count: KeepAlive given as a dictionary or as the integer 1 yields nullopt, so
// the job is refused rather than read as false.
std::optional<bool> boolKey(const nlohmann::json& plist, const char* key) {
    if (!plist.contains(key)) return false;
    if (!plist[key].is_boolean()) return std::nullopt;
    return plist[key].get<bool>();
}

std::optional<int> niceKey(const nlohmann::json& plist) {
    if (!plist.contains("Nice")) return 0;
    const auto& value = plist["Nice"];
    if (!value.is_number_integer()) return std::nullopt;
    // Range-checked at 64 bits before narrowing, so 4294967301 is refused instead of turning into
    // 5.
    const auto nice = value.get<int64_t>();
    if (nice < -20 || nice > 20) return std::nullopt;
    return static_cast<int>(nice);
}

bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::optional<LaunchdJob> readJob(const std::filesystem::path& plist) {
    const auto value = readPlist(plist);
    if (!value || !value->is_object()) return std::nullopt;
    LaunchdJob job;
    // Made absolute so that the path kept in the registry does not depend on the caller's working
    // directory.
    job.plist = std::filesystem::absolute(plist).lexically_normal();
    const auto label = stringKey(*value, "Label");
    if (!label || !isUsableLabel(*label)) return std::nullopt;
    job.label = *label;
    const auto arguments = value->find("ProgramArguments");
    if (arguments == value->end() || !arguments->is_array() || arguments->empty()) {
        return std::nullopt;
    }
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) return std::nullopt;
        job.programArguments.push_back(argument.get<std::string>());
    }
    const auto runAtLoad = boolKey(*value, "RunAtLoad");
    const auto keepAlive = boolKey(*value, "KeepAlive");
    const auto nice = niceKey(*value);
    const auto out = stringKey(*value, "StandardOutPath");
    const auto err = stringKey(*value, "StandardErrorPath");
    if (!runAtLoad || !keepAlive || !nice || !out || !err) return std::nullopt;
    job.runAtLoad = *runAtLoad;
    job.keepAlive = *keepAlive;
    job.nice = *nice;
    job.standardOutPath = *out;
    job.standardErrorPath = *err;
    if (const auto environment = value->find("EnvironmentVariables"); environment != value->end()) {
        if (!environment->is_object()) return std::nullopt;
        for (const auto& [name, setting] : environment->items()) {
            // A "=" in the name would move the split in the NAME=value entry that the job's
            // environment is built from.
            if (!setting.is_string() || name.empty() || name.find('=') != std::string::npos)
                return std::nullopt;
            job.environmentVariables.emplace_back(name, setting.get<std::string>());
        }
    }
    return job;
}

bool isUsableLabel(const std::string& label) {
    return !label.empty() && label.size() <= kMaxLabel && label != "." && label != ".." &&
           label.find('/') == std::string::npos && label.find('\0') == std::string::npos;
}

std::optional<Domain> parseDomain(const std::string& text) {
    if (text.rfind("gui/", 0) != 0) return std::nullopt;
    const auto uid = text.substr(4);
    if (!allDigits(uid)) return std::nullopt;
    return Domain{text, uid};
}

std::optional<ServiceTarget> parseServiceTarget(const std::string& text) {
    // Splits at the last slash, as a label holds none: "gui/501/a.b" gives "gui/501" and "a.b". A
    // bare "gui/501" gives "gui" and "501", and parseDomain then refuses "gui".
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    auto domain = parseDomain(text.substr(0, slash));
    auto label = text.substr(slash + 1);
    if (!domain || !isUsableLabel(label)) return std::nullopt;
    return ServiceTarget{*domain, label};
}

std::filesystem::path registryDir(const Domain& domain) {
    return standinRoot() / "launchd" / "gui" / domain.uid;
}

std::filesystem::path registryEntry(const Domain& domain, const std::string& label) {
    return registryDir(domain) / (label + ".json");
}

std::filesystem::path journal() {
    return standinRoot() / "launchd" / "launchd.log";
}

// A zombie keeps its /proc entry until its parent collects it, so the state letter has to be read;
// the file's existence is not enough.
bool processAlive(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (comm) state ...": the name may hold blanks and parentheses, the state follows the
    // last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

std::optional<nlohmann::json> loadedEntry(const Domain& domain, const std::string& label) {
    const auto file = registryEntry(domain, label);
    const auto bytes = kettle::readFile(file);
    if (!bytes) return std::nullopt;
    auto entry = nlohmann::json::parse(*bytes, nullptr, false);
    // A failed parse yields a discarded value instead of throwing. is_object() must come first,
    // because value() throws on anything but an object.
    if (entry.is_object() && entry.value("supervisor", 0) > 0 &&
        processAlive(entry.value("supervisor", 0))) {
        return entry;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::nullopt;
}

}  // namespace standin
