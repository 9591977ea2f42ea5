#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int integrateCommand(const Invocation&) { return notBuiltYet("integrate"); }
int takeOverQueueCommand(const Invocation&) { return notBuiltYet("take-over-queue"); }

}  // namespace kettle::cli
