#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int statusCommand(const Invocation&) { return notBuiltYet("status"); }

}  // namespace kettle::cli
