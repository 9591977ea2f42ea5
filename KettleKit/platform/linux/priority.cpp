#include "platform/priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace kettle::platform {

namespace {

// I/O priority classes of the ioprio_set system call, which the C library does not wrap.
constexpr int ioprioWhoProcess = 1;
constexpr int ioprioClassShift = 13;
constexpr int ioprioClassNone = 0;
constexpr int ioprioClassIdle = 3;

/// Linux keeps scheduling settings per thread, where the Mac keeps them per process: a process's
/// priority is changed by changing every thread it has. Succeeds when every thread that still
/// exists took the change (a thread that ended in between does not count against it).
bool forEachThread(int32_t pid, const std::function<bool(pid_t)>& change) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return change(pid);
    bool ok = true;
    bool sawAny = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        sawAny = true;
        const auto tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (!change(tid) && errno != ESRCH) ok = false;
    }
    closedir(dir);
    return ok && sawAny;
}

long ioPriority(pid_t tid) {
    return syscall(SYS_ioprio_get, ioprioWhoProcess, tid);
}

bool setIOPriorityClass(pid_t tid, int ioClass) {
    return syscall(SYS_ioprio_set, ioprioWhoProcess, tid, ioClass << ioprioClassShift) == 0;
}

}  // namespace

bool setNiceValue(int32_t pid, int value) {
    return forEachThread(pid, [value](pid_t tid) {
        return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0;
    });
}

/// The Mac's background band lowers a process's CPU priority below every ordinary process and
/// throttles its disk I/O. The nearest Linux equivalent is the idle scheduling class together
/// with the idle I/O class. Leaving the band puts threads of the idle class back into the
/// normal class and leaves threads of any other class alone. Unlike on the Mac, an unprivileged
/// user may only leave the idle class when RLIMIT_NICE allows the thread's nice value, so
/// clearing can fail where setting succeeded.
bool setBackground(int32_t pid, bool background) {
    return forEachThread(pid, [background](pid_t tid) {
        const sched_param param{};
        if (background) {
            if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0) return false;
            setIOPriorityClass(tid, ioprioClassIdle);  // best effort: CPU is what counts
            return true;
        }
        const int policy = sched_getscheduler(tid);
        if (policy < 0) return false;
        if (policy == SCHED_IDLE && sched_setscheduler(tid, SCHED_OTHER, &param) != 0) {
            return false;
        }
        if (ioPriority(tid) >> ioprioClassShift == ioprioClassIdle) {
            setIOPriorityClass(tid, ioprioClassNone);
        }
        return true;
    });
}

std::optional<bool> isBackground(int32_t pid) {
    const int policy = sched_getscheduler(static_cast<pid_t>(pid));
    if (policy < 0) return std::nullopt;
    return policy == SCHED_IDLE;
}

}  // namespace kettle::platform
