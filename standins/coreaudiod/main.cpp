// The audio server for a Linux host. `coreaudiod --list-devices` does what coreaudiod does with
// the plug-ins in /Library/Audio/Plug-Ins/HAL (below the stand-in root) and prints the devices
// the system then has, as JSON: {"devices": [{"uid", "name", "outputChannels",
// "inputChannels"}]}, its own built-in output and input-only devices first, then each bundle's
// devices in the order of the bundle names. A key is left out when it could not be read.
// Each plug-in is loaded in a child process: one that fails, hangs or crashes publishes nothing
// (a line on standard error says why) and the rest are listed all the same.
// `coreaudiod --serve` does the same once and then stays, answering that JSON to every
// connection on $KETTLE_STANDIN_ROOT/var/run/coreaudiod.socket, as the real server answers its
// clients until it is restarted; it returns when the server answers (exit 0).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_server.h"
#include "plugin_host.h"
#include "standin_env.h"

namespace {

/// Loading a plug-in and reading its devices takes milliseconds; one that takes longer hangs.
constexpr int kPlugInTimeoutMilliseconds = 5000;
constexpr size_t kMaxAnswerBytes = 1 << 20;

nlohmann::json builtInDevices() {
    return nlohmann::json::array({
        {{"uid", "BuiltInSpeakerDevice"},
         {"name", "Built-in Speakers"},
         {"outputChannels", 2},
         {"inputChannels", 0}},
        {{"uid", "BuiltInMicrophoneDevice"},
         {"name", "Built-in Microphone"},
         {"outputChannels", 0},
         {"inputChannels", 1}},
    });
}

std::vector<std::filesystem::path> plugInBundles() {
    std::vector<std::filesystem::path> bundles;
    const auto folder = standin::standinRoot() / "Library/Audio/Plug-Ins/HAL";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".driver" && entry.is_directory(error)) {
            bundles.push_back(entry.path());
        }
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

void report(const std::filesystem::path& bundle, const std::string& reason) {
    std::fprintf(stderr, "coreaudiod: %s: %s\n", bundle.filename().c_str(), reason.c_str());
}

[[noreturn]] void runChild(const std::filesystem::path& bundle, int answerFd) {
    int status = 0;
    std::string answer;
    try {
        answer = standin::loadPlugInDevices(bundle).dump();
    } catch (const std::exception& error) {
        answer = error.what();
        status = 1;
    }
    for (size_t written = 0; written < answer.size();) {
        const ssize_t n = ::write(answerFd, answer.data() + written, answer.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::_exit(status);
}

/// Everything the child writes until it closes the pipe, or nothing when it takes too long.
std::optional<std::string> readAnswer(int fd) {
    std::string answer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPlugInTimeoutMilliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return answer;
        if (n < 0) continue;
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.size() > kMaxAnswerBytes) return std::nullopt;
    }
}

/// The devices of one bundle, loaded in a child process.
nlohmann::json devicesOf(const std::filesystem::path& bundle) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nlohmann::json::array();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runChild(bundle, fds[1]);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        report(bundle, "cannot start a loader");
        return nlohmann::json::array();
    }
    const auto answer = readAnswer(fds[0]);
    ::close(fds[0]);
    if (!answer) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answer) {
        report(bundle, "the plug-in did not finish loading");
    } else if (WIFSIGNALED(status)) {
        report(bundle, std::string("the plug-in crashed: ") + strsignal(WTERMSIG(status)));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report(bundle, *answer);
    } else if (auto devices = nlohmann::json::parse(*answer, nullptr, false); devices.is_array()) {
        return devices;
    } else {
        report(bundle, "unreadable answer from the loader");
    }
    return nlohmann::json::array();
}

std::string deviceList() {
    auto devices = builtInDevices();
    for (const auto& bundle : plugInBundles()) {
        for (auto& device : devicesOf(bundle)) devices.push_back(std::move(device));
    }
    return nlohmann::json{{"devices", devices}}.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "--list-devices" && mode != "--serve") {
        std::fprintf(stderr, "usage: coreaudiod --list-devices | --serve\n");
        return 64;
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (mode == "--serve") return standin::startAudioServer(deviceList);
    const std::string text = deviceList();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
