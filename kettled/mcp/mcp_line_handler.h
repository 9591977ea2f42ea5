#pragma once
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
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
/// every failure becomes an error result.
nlohmann::json runToolCall(const ToolCall& call, const nlohmann::json& params);

/// The server's reading side: answers `initialize`, `ping`, `tools/list` and unknown methods
/// itself, and hands each `tools/call` to the work queue, whose job writes its own reply.
class LineHandler {
  public:
    LineHandler(ToolCall call, LineSink sink, WorkPool& work, std::string serverVersion);
    /// Waits for the calls still running: their jobs answer through this object.
    ~LineHandler();
    LineHandler(const LineHandler&) = delete;
    LineHandler& operator=(const LineHandler&) = delete;

    /// Reads one input line (without its newline) and answers it, now or from the work queue.
    void handle(std::string_view line);

  private:
    void reply(std::string_view rawID, const nlohmann::json& body) const;

    ToolCall call_;
    LineSink sink_;
    WorkPool& work_;
    std::string serverVersion_;
};

}  // namespace kettle::MCPServer
