#include "platform/audio_system.h"

#include <fcntl.h>
#include <poll.h>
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

namespace kettle::platform {

namespace {

/// The audio server stand-in answers within milliseconds; loading plug-ins when it starts may
/// take a few seconds (it gives each 5 s).
constexpr int kAnswerMilliseconds = 5000;
constexpr double kStartSeconds = 60;
constexpr size_t kMaxAnswerBytes = 1 << 20;

/// Reads `fd` to its end within `milliseconds`; nothing on a time-out, an error or an answer
/// larger than any the server gives.
std::optional<std::string> readAll(int fd, int milliseconds) {
    std::string text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0 || text.size() > kMaxAnswerBytes) return std::nullopt;
        text.append(buffer, static_cast<size_t>(n));
    }
}

/// Runs the audio server stand-in with `argument` and returns what it printed when it exits
/// with status 0 in time; a server that takes too long is killed.
std::optional<std::string> runAudioServer(const char* argument) {
    int output[2];
    if (!openPipe(output)) return std::nullopt;
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int error = 0;
    const pid_t pid =
        spawnProcess(tools().audioServer, {argument}, nothing, output[1], nothing, error);
    ::close(output[1]);
    if (nothing >= 0) ::close(nothing);
    std::optional<std::string> printed;
    if (pid > 0) printed = readAll(output[0], static_cast<int>(kStartSeconds * 1000));
    ::close(output[0]);
    if (pid <= 0) return std::nullopt;
    if (!printed) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        answer = readAll(fd, kAnswerMilliseconds);
    }
    ::close(fd);
    return answer;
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
