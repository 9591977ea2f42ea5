#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int slimCommand(const Invocation&) { return notBuiltYet("slim"); }
int unslimCommand(const Invocation&) { return notBuiltYet("unslim"); }

}  // namespace kettle::cli
