#include "platform/audio_system.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/shell.h"
#include "platform/host_root.h"
#include "platform/tool_paths.h"

namespace kettle::platform {

namespace {

/// The audio server stand-in answers within milliseconds; loading plug-ins when it starts may
/// take a few seconds (it gives each 5 s).
constexpr int kAnswerMilliseconds = 5000;
constexpr double kStartSeconds = 60;
constexpr size_t kMaxAnswerBytes = 1 << 20;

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
        std::string text;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd wait{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) {
                answer = std::move(text);
                break;
            }
            if (n < 0 || text.size() > kMaxAnswerBytes) break;
            text.append(buffer, static_cast<size_t>(n));
        }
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
    if (!answer && Shell::run(tools().audioServer, {"--serve"}, kStartSeconds).status == 0) {
        answer = askServer();
    }
    if (!answer) {
        // No socket possible here (a stand-in root too deep for a socket path): ask once.
        const auto result = Shell::run(tools().audioServer, {"--list-devices"}, kStartSeconds);
        if (result.status != 0) return std::nullopt;
        answer = result.stdoutText;
    }
    return parse(*answer);
}

}  // namespace kettle::platform
