#include "platform/audio_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/host_root.h"
#include "platform/spawn.h"
#include "platform/tool_paths.h"
#include "platform/unique_fd.h"

namespace kettle::platform {

namespace {

/// The audio server stand-in answers within milliseconds; loading plug-ins when it starts may
/// take a few seconds (it gives each 5 s).
constexpr auto kAnswerTime = std::chrono::seconds(5);
constexpr auto kStartTime = std::chrono::seconds(60);
constexpr size_t kMaxAnswerBytes = 1 << 20;

/// Runs the audio server stand-in with `argument` and returns what it printed when it exits
/// with status 0 in time; a server that takes too long is killed.
std::optional<std::string> runAudioServer(const char* argument) {
    auto output = openPipe();
    if (!output) return std::nullopt;
    pid_t pid = -1;
    {
        const UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
        int error = 0;
        pid = spawnProcess(tools().audioServer, {argument}, nothing.get(), output->writeEnd.get(),
                           nothing.get(), error);
        output->writeEnd.reset();
    }
    if (pid <= 0) return std::nullopt;
    const auto printed =
        output->readEnd.readAll(std::chrono::steady_clock::now() + kStartTime, kMaxAnswerBytes);
    output->readEnd.reset();
    if (!printed) ::kill(pid, SIGKILL);
    int status = 0;
    retryInterrupted([&] { return ::waitpid(pid, &status, 0); });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return printed;
}

/// The answer of the running audio server, or nothing when none runs for this stand-in root.
std::optional<std::string> askServer() {
    const std::string path = hostPath("/var/run/coreaudiod.socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    return socket.readAll(std::chrono::steady_clock::now() + kAnswerTime, kMaxAnswerBytes);
}

template <class Value>
std::optional<Value> field(const nlohmann::json& device, const char* key) {
    const auto found = device.find(key);
    if (found == device.end()) return std::nullopt;
    if constexpr (std::is_same_v<Value, std::string>) {
        if (!found->is_string()) return std::nullopt;
    } else {
        if (!found->is_number_unsigned()) return std::nullopt;
    }
    return found->template get<Value>();
}

std::optional<std::vector<AudioDeviceRecord>> parse(const std::string& text) {
    const auto answer = nlohmann::json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.contains("devices") || !answer["devices"].is_array()) {
        return std::nullopt;
    }
    std::vector<AudioDeviceRecord> devices;
    for (const auto& device : answer["devices"]) {
        if (!device.is_object()) continue;
        devices.push_back({.outputChannels = field<uint32_t>(device, "outputChannels"),
                           .uid = field<std::string>(device, "uid"),
                           .name = field<std::string>(device, "name")});
    }
    return devices;
}

}  // namespace

std::optional<std::vector<AudioDeviceRecord>> audioDevices() {
    // As on a Mac, the audio server keeps running and answers; a server that is not running
    // (never started, or killed to load a new plug-in) is started, as launchd would.
    auto answer = askServer();
    if (!answer && runAudioServer("--serve")) answer = askServer();
    // No socket possible here (a stand-in root too deep for a socket path): ask once.
    if (!answer) answer = runAudioServer("--list-devices");
    if (!answer) return std::nullopt;
    return parse(*answer);
}

}  // namespace kettle::platform
