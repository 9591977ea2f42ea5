#include "platform/process_signal.h"

#include <signal.h>

namespace kettle::platform {

namespace {

bool sendSignal(int32_t pid, int signal) {
    // Never a group or every process: a pid of 0 or below means those to kill().
    return pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0;
}

}  // namespace

bool stopProcess(int32_t pid) {
    return sendSignal(pid, SIGSTOP);
}

bool processOfOursExists(int32_t pid) {
    return sendSignal(pid, 0);
}

bool continueProcess(int32_t pid) {
    return sendSignal(pid, SIGCONT);
}

}  // namespace kettle::platform
