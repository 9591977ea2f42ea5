#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int runtimesCommand(const Invocation&) {
    return notBuiltYet("runtimes");
}

}  // namespace kettle::cli
