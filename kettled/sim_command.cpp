#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int simCommand(const Invocation&) { return notBuiltYet("sim"); }

}  // namespace kettle::cli
