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
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "plugin_host.h"
#include "standin_env.h"

namespace {

/// Loading a plug-in and reading its devices takes milliseconds; one that takes longer hangs.
constexpr auto kPlugInTimeout = std::chrono::seconds(5);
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

[[noreturn]] void runChild(const std::filesystem::path& bundle,
                           const kettle::platform::UniqueFd& answerFd) {
    int status = 0;
    std::string answer;
    try {
        answer = standin::loadPlugInDevices(bundle).dump();
    } catch (const std::exception& error) {
        answer = error.what();
        status = 1;
    }
    static_cast<void>(answerFd.writeAll(answer));
    ::_exit(status);
}

/// The devices of one bundle, loaded in a child process.
nlohmann::json devicesOf(const std::filesystem::path& bundle) {
    auto pipe = kettle::platform::openPipe();
    if (!pipe) return nlohmann::json::array();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        pipe->readEnd.reset();
        runChild(bundle, pipe->writeEnd);
    }
    pipe->writeEnd.reset();
    if (child < 0) {
        report(bundle, "cannot start a loader");
        return nlohmann::json::array();
    }
    // Everything the child writes until it closes the pipe, or nothing when it takes too long.
    const auto answer =
        pipe->readEnd.readAll(std::chrono::steady_clock::now() + kPlugInTimeout, kMaxAnswerBytes);
    pipe->readEnd.reset();
    if (!answer) ::kill(child, SIGKILL);
    int status = 0;
    kettle::platform::retryInterrupted([&] { return ::waitpid(child, &status, 0); });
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
