#include "commands.h"
#include "not_built.h"

namespace kettle::cli {

int calibrateCommand(const Invocation&) {
    return notBuiltYet("calibrate");
}

}  // namespace kettle::cli
