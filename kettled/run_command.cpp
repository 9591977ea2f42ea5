#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int runCommand(const Invocation&) {
    return notBuiltYet("run");
}

}  // namespace kettle::cli
