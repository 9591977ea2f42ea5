#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int mcpCommand(const Invocation&) { return notBuiltYet("mcp"); }

}  // namespace kettle::cli
