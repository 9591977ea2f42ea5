#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int installCommand(const Invocation&) {
    return notBuiltYet("install");
}
int uninstallCommand(const Invocation&) {
    return notBuiltYet("uninstall");
}

}  // namespace kettle::cli
