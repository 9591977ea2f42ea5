#pragma once
// libproc: the processes of the machine, their BSD records and their resource usage.
#include <stdint.h>
#include <sys/proc_info.h>
#include <sys/resource.h>

extern "C" {
/// Bytes written to `buffer`, 0 on error.
int proc_listpids(uint32_t type, uint32_t typeinfo, void* buffer, int buffersize);
/// The number of pids (a null buffer gives the current count), -1 on error.
int proc_listallpids(void* buffer, int buffersize);
/// Bytes filled; fewer than the record's size is a failure.
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
/// 0, or -1 with errno; `buffer` points at the record of the flavour asked for.
int proc_pid_rusage(int pid, int flavor, rusage_info_t* buffer);
}
