#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int queueCommand(const Invocation&) { return notBuiltYet("queue"); }

}  // namespace kettle::cli
