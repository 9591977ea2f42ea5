/*
 * Runs the built `kettled mcp` as a real child process and checks its JSON-RPC conversation from
 * the outside. Tests write request lines into one pipe and take the replies from another, where a
 * buffer that lasts between calls cuts the bytes into lines. Closing the input tells the server to
 * end; its exit status is collected after that, while replies it has already written can still be
 * read. The temporary home is set up before the server is spawned and, being declared first, is
 * destroyed after it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kettle_version.h"
#include "platform/spawn.h"
#include "programs.h"
#include "temp_home.h"

namespace kettle {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

/// `kettled mcp` as a child process, spoken to over its standard input and output.
class MCPProcess {
  public:
    // The child gets the read end of one pipe and the write end of the other, and this object
    // keeps the opposite ends. The ends given away close when the constructor returns, so the
    // server's exit shows up on `out_` as end of file.
    MCPProcess() {
        auto input = platform::openPipe();
        auto output = platform::openPipe();
        if (!input || !output) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        // Standard error is thrown away, so diagnostics cannot mix with protocol lines or fill a
        // pipe that nobody reads.
        const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        int error = 0;
        pid_ =
            platform::spawnProcess((testing::binDir() / "kettled").string(), {"mcp"},
                                   input->readEnd.get(), output->writeEnd.get(), null.get(), error);
        EXPECT_GT(pid_, 0) << error;
        in_ = std::move(input->writeEnd);
        out_ = std::move(output->readEnd);
    }
    // Matters for a test that an ASSERT ends early or that never calls finish(): the child is
    // killed and reaped here.
    ~MCPProcess() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The newline that ends a message is added here, so `line` must not contain one. A failed
    // ASSERT returns from this helper only; the calling test goes on.
    void send(const std::string& line) {
        const auto error = in_.writeAll(line + "\n");
        ASSERT_FALSE(error) << error.message();
    }
    /// Writes `line` (newline included) over and over until `limit` bytes are written or the
    /// server has taken nothing for `quietSeconds`; returns the bytes written.
    std::size_t sendUntilRefused(const std::string& line, std::size_t limit, int quietSeconds) {
        ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
        std::size_t written = 0;
        // The limit is checked between writes, and one write goes no further than the end of the
        // current copy. The total can therefore pass `limit` by less than one line, and a `limit`
        // equal to the line's length sends exactly one copy.
        while (written < limit) {
            pollfd ready{in_.get(), POLLOUT, 0};
            // The wait starts anew on each pass, so only an unbroken quiet spell counts as a
            // refusal.
            if (::poll(&ready, 1, quietSeconds * 1000) <= 0) break;
            // Resumes in the middle of a copy after a partial write: with a 10-byte line and 23
            // bytes written, the offset is 3 and the next write offers the remaining 7.
            const std::size_t offset = written % line.size();
            const ssize_t count = ::write(in_.get(), line.data() + offset, line.size() - offset);
            if (count < 0 && errno != EAGAIN && errno != EINTR) break;
            if (count > 0) written += static_cast<std::size_t>(count);
        }
        return written;
    }
    /// The server's resident memory in bytes, from /proc.
    std::size_t residentBytes() const {
        // The kernel reports this figure in kB, so an entry of 2048 becomes 2097152 bytes.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string word;
        while (status >> word) {
            if (word == "VmRSS:") {
                std::size_t kilobytes = 0;
                status >> kilobytes;
                return kilobytes * 1024;
            }
        }
        // Zero means that no VmRSS entry could be read, not that the server uses no memory.
        return 0;
    }
    void closeInput() { in_.reset(); }

    /// The next line the server writes, or nothing when none comes within `seconds`.
    std::optional<std::string> line(double seconds = 30) {
        // Fixed once, so a line that arrives in many small pieces does not extend the wait.
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // The buffer is searched before the pipe is read, because one read can bring several
            // lines: of "a\nb\n", this call returns "a" and the next one finds "b" without
            // touching the pipe.
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string text = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{out_.get(), POLLIN, 0};
            // The remaining time is tested first because a negative timeout would make poll wait
            // without end.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[65536];
            const ssize_t count = ::read(out_.get(), chunk, sizeof chunk);
            // At end of file a trailing piece without a newline stays in `buffer_` and is not
            // returned.
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Text that is not JSON makes the parse throw, so a stray print on the server's standard
    // output fails the test that reads it.
    json reply(double seconds = 30) {
        const auto text = line(seconds);
        EXPECT_TRUE(text) << "no reply";
        return text ? json::parse(*text) : json();
    }

    /// Closes the input and returns the exit status once the server ends.
    int finish() {
        // Must come before the wait: a server still waiting for input would not exit, and waitpid
        // has no time limit here.
        closeInput();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The pid is free for reuse once reaped, so the destructor must not signal it.
        pid_ = -1;
        // Death by a signal becomes -1, so a caller that expects 0 also notices a crash.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // dump() without an indent gives a single line and escapes newlines inside strings, which a
    // protocol of one message per line needs.
    static std::string toolCall(int id, const std::string& name, const json& arguments) {
        return json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", arguments}}}}
            .dump();
    }

  private:
    // -1 stands for no child. The destructor tests for it because kill(-1, ...) would signal every
    // process the user may signal.
    pid_t pid_ = -1;
    platform::UniqueFd in_;
    platform::UniqueFd out_;
    std::string buffer_;
};

TEST(MCPServerProcess, SpeaksOnlyProtocolAndEndsWithItsInput) {
    testing::TempHome home;
    MCPProcess server;
    server.send(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    server.send("this is not json");
    server.send(R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");

    const json initialized = server.reply();
    EXPECT_EQ(initialized["id"], 1);
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(initialized["result"]["serverInfo"]["version"], kKettleVersion);
    EXPECT_EQ(server.reply()["error"]["message"], "method not found: resources/list");
    // Has to be adjusted whenever a tool is added or removed.
    EXPECT_EQ(server.reply()["result"]["tools"].size(), 10u);
    EXPECT_EQ(server.finish(), 0);
    // The server has exited by now, so this meets either leftover text or end of file at once
    // instead of using up its second.
    EXPECT_FALSE(server.line(1)) << "nothing after the replies";
}

TEST(MCPServerProcess, ALineTooLongToReadIsAParseError) {
    testing::TempHome home;
    MCPProcess server;
    // Well-formed JSON of a little over 17 MiB, so only its length can be the reason for refusing
    // it.
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                std::string(17u << 20, 'x') + R"("}})");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    const json refused = server.reply();
    // The request carried id 1, but null comes back: the id of a line that was not parsed is
    // unknown. -32700 is JSON-RPC's code for a parse error.
    EXPECT_EQ(refused["id"], nullptr);
    EXPECT_EQ(refused["error"]["code"], -32700);
    // Shows that the rest of the long line was skipped up to its newline and not taken for further
    // messages.
    EXPECT_EQ(server.reply()["id"], 2);
    // The last line needs no newline, and an overlong one is answered all the same.
    server.sendUntilRefused(std::string(17u << 20, 'x'), 17u << 20, 30);
    // Exactly one copy without a newline has been offered, so only the end of input can mark the
    // end of that line.
    server.closeInput();
    EXPECT_EQ(server.reply()["error"]["code"], -32700);
    EXPECT_EQ(server.finish(), 0);
}

TEST(MCPServerProcess, ACallInFlightAtEndOfInputStillAnswers) {
    testing::TempHome home;
    MCPProcess server;
    server.send(MCPProcess::toolCall(7, "request_simulator", {{"minutes", 30}}));
    server.send(MCPProcess::toolCall(8, "lease_status", {{"lease_id", "req_nothere"}}));
    server.closeInput();

    std::vector<json> replies{server.reply(), server.reply()};
    EXPECT_EQ(server.finish(), 0);
    // The two calls may be answered in either order; after sorting, index 0 is id 7 and index 1 is
    // id 8.
    std::sort(replies.begin(), replies.end(),
              [](const json& a, const json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(replies[0]["result"]["isError"], true);
    EXPECT_EQ(replies[0]["result"]["content"][0]["text"],
              R"({"error":"a required argument is missing","status":"error"})");
    // Compared as parsed JSON, so key order does not matter here, unlike in the text compared
    // above.
    EXPECT_EQ(replies[1]["result"]["structuredContent"],
              json::parse(R"({"status":"error","error":"unknown request_id req_nothere"})"));
}

TEST(MCPServerProcess, AClientThatNeverReadsItsRepliesStopsBeingRead) {
    testing::TempHome home;
    MCPProcess server;
    // The unknown tool's name comes back twice in its error reply, so every reply is larger
    // than the pipe the client never empties.
    const std::string call =
        MCPProcess::toolCall(1, std::string(70000, 'x'), json::object()) + "\n";
    const std::size_t limit = 128u << 20;
    // A server that went on reading would take the full 128 MiB, roughly 1,900 calls; the bound
    // below allows about 480.
    const std::size_t taken = server.sendUntilRefused(call, limit, 5);
    // A bounded number of pending calls (each ~70 KB) and the pipe's buffer, not the stream.
    EXPECT_LT(taken, 32u << 20);
    // finish() is left out on purpose: replies are still stuck in the unread pipe, so the
    // destructor ends the server.
    EXPECT_LT(server.residentBytes(), 256u << 20);
}

TEST(MCPServerProcess, AWaitingAgentHoldsUpNeitherThePingNorTheEnd) {
    testing::TempHome home;
    MCPProcess server;
    // A pool of one makes the second agent queue behind the first.
    server.send(MCPProcess::toolCall(1, "init_pool", {{"spec", "iphone:1"}}));
    const json pool = server.reply(120);
    ASSERT_EQ(pool["result"]["isError"], false) << pool.dump();
    server.send(MCPProcess::toolCall(2, "request_simulator",
                                     {{"agent", "first"}, {"minutes", 30}, {"boot", false}}));
    const json granted = server.reply(60)["result"]["structuredContent"];
    ASSERT_EQ(granted["status"], "granted");
    // The agent that started the server holds the turn: its builds may use the simulator.
    std::ifstream leaseFile(home.path() / "harbor" / "leases" / granted["udid"].get<std::string>() /
                            "lease.json");
    EXPECT_EQ(json::parse(leaseFile, nullptr, false)["holder"]["pid"], ::getpid());
    server.send(MCPProcess::toolCall(3, "request_simulator",
                                     {{"agent", "second"}, {"minutes", 30}, {"boot", false}}));
    const json queued = server.reply(60)["result"]["structuredContent"];
    ASSERT_EQ(queued["status"], "queued") << queued.dump();

    server.send(MCPProcess::toolCall(
        4, "wait_for_simulator", {{"request_id", queued["request_id"]}, {"max_wait_seconds", 4}}));
    server.send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
    server.closeInput();
    // The wait holds its call open for 4 s; the ping sent after it answers first, and the end
    // of input does not cut the wait short.
    EXPECT_EQ(server.reply(60)["id"], 5);
    const json waited = server.reply(60);
    EXPECT_EQ(waited["id"], 4);
    // Nobody gives up the only simulator in those 4 s, so the wait runs out and reports the
    // request as still queued.
    EXPECT_EQ(waited["result"]["structuredContent"]["status"], "queued");
    EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace kettle
