#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int governCommand(const Invocation&) { return notBuiltYet("govern"); }
int buildsCommand(const Invocation&) { return notBuiltYet("builds"); }

}  // namespace kettle::cli
