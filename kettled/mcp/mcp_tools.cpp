#include "base/failure_text.h"
#include "base/user_error.h"
#include "mcp/mcp_tool_backend.h"
#include "mcp/queue_verbs.h"
#include "sim/queue_home.h"

namespace kettle::MCPServer {

using nlohmann::json;

json call(const BackendFactory& makeBackend, const std::string& name, const json& arguments) {
    try {
        auto backend = makeBackend();
        if (!backend) throw UserError("the queue is not available");
        const auto* verb = verbOfTool(name);
        if (verb == nullptr) throw UserError("unknown tool " + name);
        return verb->run(*backend, toolArguments(*verb, arguments));
    } catch (const UserError&) {
        throw;
    } catch (const std::exception& failure) {
        // A library's own text is not for agents: they read what failed, and where.
        throw UserError(failureText(failure, queueHome()));
    }
}

}  // namespace kettle::MCPServer
