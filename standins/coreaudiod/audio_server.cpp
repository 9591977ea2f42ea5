#include "audio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"
#include "standin_env.h"

namespace standin {

namespace {

/// A server nobody asked for this long ends; the next query starts another.
constexpr auto kIdleLimit = std::chrono::minutes(2);

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

bool answers(const std::filesystem::path& path) {
    sockaddr_un address;
    if (!socketAddress(path, address)) return false;
    const kettle::platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == 0;
}

/// Waits for the server that holds the lock to start answering.
int awaitOtherServer(const std::filesystem::path& path) {
    for (int i = 0; i < 100; ++i) {
        if (answers(path)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
}

[[noreturn]] void serve(int listener, const std::string& answer) {
    const auto root = standinRoot();
    auto lastQuery = std::chrono::steady_clock::now();
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, 1000) > 0) {
            const kettle::platform::UniqueFd client(
                ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (client) {
                static_cast<void>(client.writeAll(answer));
                lastQuery = std::chrono::steady_clock::now();
            }
            continue;
        }
        // The machine went away (a test's scratch folder) or nobody asks any more.
        std::error_code error;
        if (!std::filesystem::exists(root, error) ||
            std::chrono::steady_clock::now() - lastQuery > kIdleLimit) {
            ::_exit(0);
        }
    }
}

}  // namespace

std::filesystem::path audioServerSocket() {
    return standinRoot() / "var/run/coreaudiod.socket";
}

int startAudioServer(const std::function<std::string()>& deviceList) {
    const auto path = audioServerSocket();
    sockaddr_un address;
    if (!socketAddress(path, address)) return 1;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // One server per stand-in root: the lock is held for the server's life.
    const int lock = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return 1;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return awaitOtherServer(path);

    const std::string answer = deviceList();
    ::unlink(path.c_str());  // left behind by a server that was killed
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        return 1;
    }
    // The server lives on detached from the caller, who waits only for this process.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::fflush(nullptr);
    const pid_t server = ::fork();
    if (server < 0) return 1;
    if (server == 0) {
        ::setsid();
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        serve(listener, answer);
    }
    return 0;
}

}  // namespace standin
