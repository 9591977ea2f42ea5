/*
 * Turns input lines into JSON-RPC replies for the MCP server. handle() parses a line and sends a
 * request through answer(), which replies at once or queues a tool call on the work pool;
 * answerBatch() does the same per element and gathers the replies in a BatchReply. Replies end in
 * write(), which holds the process-wide lock while the sink runs, since the reading thread and
 * pool jobs may both write. waitForRoom() and callFinished() must stay paired, one each per tool
 * call, to keep the pending count right.
 */
#include "mcp/mcp_line_handler.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/mcp_tool_list.h"

namespace kettle::MCPServer {

using nlohmann::json;

namespace {

// Must also be one of the versions listed below, since it is answered to clients that asked for
// something else.
constexpr const char* defaultProtocolVersion = "2025-06-18";

/// The released protocol versions whose messages this server's four methods satisfy.
constexpr std::array<std::string_view, 4> spokenProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                    "2025-06-18", "2025-11-25"};

// An exception_ptr cannot be inspected directly, so it is thrown again to reach its message; the
// second handler covers thrown values that are not std::exception.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

json errorPayload(const std::string& message) {
    return json{{"status", "error"}, {"error", message}};
}

/// Collects the replies to the requests of one batch and writes them as one array line once
/// the last is in; a batch without a reply (only notifications) writes nothing.
class BatchReply {
  public:
    /// `outstanding` answers are awaited; each `add` is one.
    BatchReply(std::size_t outstanding, std::function<void(std::string_view)> write)
        : outstanding_(outstanding), write_(std::move(write)) {}

    /// One answer: a reply line as `encodeReply` makes it, or nothing.
    void add(std::optional<std::string> reply) {
        std::string line;
        {
            // The count and the list change under the lock because answers may arrive from several
            // threads. The finished line is written after the lock is released, so a slow sink
            // does not hold it.
            std::lock_guard lock(mutex_);
            if (reply) {
                // Each reply becomes an array element, so its line end goes and one newline is
                // added after the bracket.
                if (reply->ends_with('\n')) reply->pop_back();
                replies_.push_back(std::move(*reply));
            }
            // Two requests and one notification start the count at 4, with the reader's hold. The
            // first three answers return here; the fourth brings it to 0 and writes an array of
            // two replies.
            if (--outstanding_ > 0 || replies_.empty()) return;
            line = "[";
            for (std::size_t i = 0; i < replies_.size(); ++i) {
                if (i > 0) line += ',';
                line += replies_[i];
            }
            line += "]\n";
            replies_.clear();
        }
        write_(line);
    }

  private:
    std::mutex mutex_;
    std::size_t outstanding_;
    std::vector<std::string> replies_;
    std::function<void(std::string_view)> write_;
};

std::optional<std::string> invalidRequestReply() {
    return encodeReply("null", json{{"error", errorObject(invalidRequest, "Invalid Request")}});
}

}  // namespace

std::mutex& out() {
    // A function-local static is created on first use, safely even when several threads arrive
    // together.
    static std::mutex lock;
    return lock;
}

std::string negotiatedProtocolVersion(const json& params) {
    // On a value that is not an object, find gives end(), so odd params lead to the default
    // version instead of an exception.
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        for (auto version : spokenProtocolVersions) {
            if (text == version) return text;
        }
    }
    return defaultProtocolVersion;
}

json initializeResult(const json& params, const std::string& serverVersion) {
    return json{{"protocolVersion", negotiatedProtocolVersion(params)},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "kettle"}, {"version", serverVersion}}},
                {"instructions", instructions()}};
}

json toolResult(const json& payload, bool isError) {
    std::string text;
    try {
        // Bytes that are not valid UTF-8 are replaced in the text instead of making dump throw, so
        // one bad string does not cost the whole text.
        text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        text = "{}";
    }
    return json{{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
                {"structuredContent", payload},
                {"isError", isError}};
}

json runToolCall(const ToolCall& call, const json& params) {
    // A missing or non-text name stays empty and is passed on; it is up to `call` to turn it down.
    std::string name;
    if (auto found = params.find("name"); found != params.end() && found->is_string()) {
        name = found->get<std::string>();
    }
    json arguments = json::object();
    if (auto found = params.find("arguments"); found != params.end()) {
        // Running a tool on defaults it was not asked for (a pool of the default size, a boot
        // that was declined) is worse than refusing the call.
        if (!found->is_object())
            return toolResult(errorPayload("arguments must be an object"), true);
        arguments = *found;
    }
    json payload;
    bool isError = false;
    try {
        payload = call(name, arguments);
    } catch (...) {
        payload = errorPayload(describe(std::current_exception()));
        isError = true;
    }
    return toolResult(payload, isError);
}

// A limit of 0 is raised to 1, because waitForRoom() would otherwise wait forever. The pool is
// kept by reference and must outlive this object, whose destructor still uses it.
LineHandler::LineHandler(ToolCall call, LineSink sink, WorkPool& work, std::string serverVersion,
                         std::size_t maxPendingCalls)
    : call_(std::move(call)),
      sink_(std::move(sink)),
      work_(work),
      serverVersion_(std::move(serverVersion)),
      maxPendingCalls_(maxPendingCalls == 0 ? 1 : maxPendingCalls) {}

LineHandler::~LineHandler() {
    work_.waitUntilIdle();
}

void LineHandler::handle(std::string_view line) {
    auto parsed = parseLine(line);
    if (auto* message = std::get_if<Message>(&parsed)) {
        // Notifications are dropped before their method is looked at, so a tools/call without an
        // id runs no tool.
        if (message->isNotification()) return;
        answer(std::move(*message), [this](std::optional<std::string> reply) {
            if (reply) write(*reply);
        });
    } else if (std::holds_alternative<InvalidRequest>(parsed)) {
        if (auto reply = invalidRequestReply()) write(*reply);
    } else if (auto* batch = std::get_if<Batch>(&parsed)) {
        answerBatch(std::move(*batch));
    }
}

void LineHandler::refuseOverlongLine(std::size_t maxLine) {
    const auto message =
        "Parse error: a line longer than " + std::to_string(maxLine) + " bytes is not read";
    if (auto reply = encodeReply("null", json{{"error", errorObject(parseError, message)}})) {
        write(*reply);
    }
}

void LineHandler::answer(Message message, Deliver deliver) {
    if (message.method != "tools/call") {
        deliver(encodeReply(message.rawID, immediateReply(message)));
        return;
    }
    // Blocks the reading thread itself, before the job exists; that is what stops further input
    // from being read when the limit is reached.
    waitForRoom();
    std::function<void()> job = [this, rawID = std::move(message.rawID),
                                 params = std::move(message.params), deliver = std::move(deliver)] {
        // The reply is delivered before the place is given back, so a call blocked on writing
        // still counts as pending.
        deliver(encodeReply(rawID, json{{"result", runToolCall(call_, params)}}));
        callFinished();
    };
    // A pool that refuses the job still owes the client its answer: run it here.
    if (!work_.submit(job)) job();
}

void LineHandler::answerBatch(Batch batch) {
    if (batch.empty()) {
        if (auto reply = invalidRequestReply()) write(*reply);
        return;
    }
    // One answer per element, plus this reader's own hold, so that the array is not written
    // before every element has been handed over.
    auto collected = std::make_shared<BatchReply>(batch.size() + 1,
                                                  [this](std::string_view line) { write(line); });
    for (auto& element : batch) {
        // An empty element is one that was not a valid request; it gets its own error in the array
        // and the rest are still answered.
        if (!element) {
            collected->add(invalidRequestReply());
        } else if (element->isNotification()) {
            collected->add(std::nullopt);
        } else {
            answer(std::move(*element), [collected](std::optional<std::string> reply) {
                collected->add(std::move(reply));
            });
        }
    }
    // Gives up the reader's hold. If the other answers are already in, this call writes the array;
    // otherwise the last tool call does. Calls free their places one by one, so a batch of 100
    // passes a limit of 64 without waiting on itself.
    collected->add(std::nullopt);
}

json LineHandler::immediateReply(const Message& message) const {
    const std::string& method = message.method;
    if (method == "initialize") {
        return json{{"result", initializeResult(message.params, serverVersion_)}};
    }
    if (method == "ping") return json{{"result", json::object()}};
    if (method == "tools/list") return json{{"result", {{"tools", tools()}}}};
    return json{{"error", errorObject(methodNotFound, "method not found: " + method)}};
}

void LineHandler::write(std::string_view line) const {
    // This mutex is not recursive, so the sink must not lock out() itself.
    std::lock_guard lock(out());
    sink_(line);
}

void LineHandler::waitForRoom() {
    std::unique_lock lock(pendingLock_);
    // The condition is checked again on every wake-up, and the count is raised under the same
    // lock, so two waiters cannot take one place. With a limit of 64 the 65th call waits until the
    // count falls to 63.
    pendingDropped_.wait(lock, [this] { return pending_ < maxPendingCalls_; });
    ++pending_;
}

void LineHandler::callFinished() {
    {
        std::lock_guard lock(pendingLock_);
        --pending_;
    }
    // One finished call frees one place, so waking one waiter is enough; the lock is already
    // released, so that waiter need not block on it.
    pendingDropped_.notify_one();
}

}  // namespace kettle::MCPServer
