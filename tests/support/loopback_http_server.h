#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kettle::testing {

/// A minimal HTTP/1.1 server on 127.0.0.1 (a port the system picks) for tests: it answers GET
/// requests with the bodies set by `serve` (404 for other paths), one connection at a time, or
/// accepts and never answers while silent. It ends with the object, or by itself after five
/// minutes, so a test can never leave it running.
class LoopbackHTTPServer {
  public:
    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    void serve(const std::string& path, const std::string& body);
    /// While silent, connections are accepted and held open without an answer.
    void setSilent(bool silent);
    /// "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;
    /// Closes the listening socket: later connections are refused.
    void stop();
    /// Requests answered so far (silent ones included).
    int requests() const { return requests_; }

  private:
    void loop();
    void answer(int connection);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace kettle::testing
