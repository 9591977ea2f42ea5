#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/work_pool.h"
#include "mcp/mcp_message.h"

namespace kettle::MCPServer {

/// One tool call: tool name and argument map → result map. Throwing makes the call an error
/// result whose text is the exception's description.
using ToolCall =
    std::function<nlohmann::json(const std::string& name, const nlohmann::json& arguments)>;

/// Receives one complete reply line (newline included) and writes it with one write.
using LineSink = std::function<void(std::string_view line)>;

/// The lock that serialises reply lines on standard output, one per process.
std::mutex& out();

/// The protocol version answered to `initialize`: the client's when it is a released version
/// this server speaks, "2025-06-18" otherwise.
std::string negotiatedProtocolVersion(const nlohmann::json& params);

/// The `result` of `initialize`.
nlohmann::json initializeResult(const nlohmann::json& params, const std::string& serverVersion);

/// The `result` of a tool call: the payload as text and as structured content.
nlohmann::json toolResult(const nlohmann::json& payload, bool isError);

/// Runs one `tools/call` request's params through `call` and returns the reply's `result`;
/// every failure becomes an error result, and arguments that are present but not an object
/// fail without running the tool.
nlohmann::json runToolCall(const ToolCall& call, const nlohmann::json& params);

/// The server's reading side: answers `initialize`, `ping`, `tools/list` and unknown methods
/// itself, and hands each `tools/call` to the work queue, whose job writes its own reply. A
/// batch (a JSON array of messages) is answered with one array of replies once every request
/// in it has its answer.
///
/// At most `maxPendingCalls` tool calls are pending at once, from their hand-over until their
/// reply is written: `handle` waits for one to finish before it takes another. A client that
/// sends calls but does not read its replies therefore stops being read, instead of making the
/// server hold an ever longer list of calls and replies.
class LineHandler {
  public:
    static constexpr std::size_t defaultMaxPendingCalls = 64;

    LineHandler(ToolCall call, LineSink sink, WorkPool& work, std::string serverVersion,
                std::size_t maxPendingCalls = defaultMaxPendingCalls);
    /// Waits for the calls still running: their jobs answer through this object.
    ~LineHandler();
    LineHandler(const LineHandler&) = delete;
    LineHandler& operator=(const LineHandler&) = delete;

    /// Reads one input line (without its newline) and answers it, now or from the work queue.
    void handle(std::string_view line);

    /// Answers a line that was too long to read (longer than `maxLine` bytes), once the reader
    /// has passed it: a parse error with the id null, since its id was never read.
    void refuseOverlongLine(std::size_t maxLine);

  private:
    /// Takes one request's encoded reply (without its newline), or nothing when it could not
    /// be encoded.
    using Deliver = std::function<void(std::optional<std::string> reply)>;

    /// Answers one request through `deliver`, now or from the work queue.
    void answer(Message message, Deliver deliver);
    void answerBatch(Batch batch);
    /// The reply to a request the reading side answers itself.
    nlohmann::json immediateReply(const Message& message) const;
    void write(std::string_view line) const;
    void waitForRoom();
    void callFinished();

    ToolCall call_;
    LineSink sink_;
    WorkPool& work_;
    std::string serverVersion_;
    const std::size_t maxPendingCalls_;
    std::mutex pendingLock_;
    std::condition_variable pendingDropped_;
    std::size_t pending_ = 0;
};

}  // namespace kettle::MCPServer
