/*
 * Runs a small HTTP server on a background thread for tests. The constructor opens the listener
 * and a wake pipe before starting the thread, which then accepts a connection, reads its request
 * head, replies and closes it before taking the next. The test's thread changes the served bodies
 * under the mutex and the silent flag atomically, so both may change while the server runs.
 * Stopping writes to the pipe, joins the thread and only then closes the sockets.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kettle::testing {

namespace {

constexpr auto kLifetime = std::chrono::minutes(5);
constexpr size_t kMaxRequestBytes = 64 * 1024;
// This limits each wait for more bytes, not the whole request, so a client that keeps trickling
// data can take longer.
constexpr int kReadPatienceMs = 5000;

/// The request head (up to the blank line), or what came before the client stopped sending.
std::string readRequest(int connection) {
    std::string request;
    char chunk[4096];
    // The whole buffer is searched each time, so a blank line split between two reads is still
    // found.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, kReadPatienceMs) <= 0) break;
        const ssize_t count = recv(connection, chunk, sizeof chunk, 0);
        if (count <= 0) break;
        request.append(chunk, static_cast<size_t>(count));
    }
    return request;
}

void sendAll(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t count =
            send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return;
        sent += static_cast<size_t>(count);
    }
}

}  // namespace

LoopbackHTTPServer::LoopbackHTTPServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so the listener must be closed
        // here. The pipe is created last and needs no cleanup.
        close(listener_);
        throw std::runtime_error("could not listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { loop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stop();
    close(wake_[0]);
    close(wake_[1]);
}

void LoopbackHTTPServer::serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = body;
}

void LoopbackHTTPServer::setSilent(bool silent) {
    silent_ = silent;
}

std::string LoopbackHTTPServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHTTPServer::stop() {
    // After a join the thread is no longer joinable, so a second call, such as the destructor's,
    // does nothing.
    if (!thread_.joinable()) return;
    const char byte = 0;
    [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
    // Joining comes before closing: the loop could otherwise poll or accept on a descriptor number
    // already closed or reused.
    thread_.join();
    close(listener_);
    listener_ = -1;
    std::lock_guard lock(mutex_);
    for (int connection : held_) close(connection);
    held_.clear();
}

void LoopbackHTTPServer::loop() {
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The 200 ms timeout brings the loop back to its lifetime check even when nobody connects.
        if (poll(ready, 2, 200) < 0) continue;
        if (ready[1].revents != 0) return;
        if ((ready[0].revents & POLLIN) == 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) answer(connection);
    }
}

void LoopbackHTTPServer::answer(int connection) {
    ++requests_;
    const auto request = readRequest(connection);
    if (silent_) {
        std::lock_guard lock(mutex_);
        held_.push_back(connection);
        return;
    }
    // "GET /path HTTP/1.1"
    const auto firstSpace = request.find(' ');
    // Without a first space, npos + 1 wraps to 0 and the result is ignored below. In "GET /a
    // HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
    const auto secondSpace = request.find(' ', firstSpace + 1);
    const auto path = firstSpace == std::string::npos || secondSpace == std::string::npos
                          ? std::string()
                          : request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string status = "404 Not Found", body = "not found\n";
    {
        // The body is copied under the lock and sent after its release, so a slow client does not
        // block `serve`.
        std::lock_guard lock(mutex_);
        if (const auto found = bodies_.find(path);
            request.starts_with("GET ") && found != bodies_.end()) {
            status = "200 OK";
            body = found->second;
        }
    }
    sendAll(connection,
            "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body);
    close(connection);
}

}  // namespace kettle::testing
