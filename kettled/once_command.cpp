#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int onceCommand(const Invocation&) {
    return notBuiltYet("once");
}

}  // namespace kettle::cli
