/*
 * Prints the queue's overview together with the build gate's builds as one JSON document.
 * Everything is read and encoded before the first write, so an exception on the way leaves only a
 * "queue: " line on standard output and returns 1.
 */
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/failure_text.h"
#include "base/json_file.h"
#include "commands.h"
#include "gate/build_summary.h"
#include "queue/agent_queue.h"
#include "sim/queue_home.h"

namespace kettle::cli {

int queueCommand(const Invocation&) {
    std::string text;
    try {
        auto queue = AgentQueue::configured();
        auto overview = queue.overview().map(true);
        overview["builds"] = BuildGate::builds();
        text = JSONFile::encode(overview) + "\n";
    } catch (const std::exception& error) {
        text = "queue: ";
        text += failureText(error, queueHome());
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace kettle::cli
