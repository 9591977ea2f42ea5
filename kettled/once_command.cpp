#include <chrono>
#include <memory>
#include <thread>

#include "commands.h"
#include "governor/governor.h"
#include "governor/system_world.h"
#include "print_state.h"

namespace kettle::cli {

int onceCommand(const Invocation&) {
    Governor governor(std::make_shared<SystemWorld>(), [](std::string_view) {});
    governor.tick();
    // The second pass measures CPU against the first one's process sample.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printState(governor.tick());
    return 0;
}

}  // namespace kettle::cli
