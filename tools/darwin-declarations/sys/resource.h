/*
 * Adds Darwin's priority and process-usage constants, and one usage record, to the system header
 * reached through include_next. For usage, a caller hands proc_pid_rusage a flavour and a record
 * of that version, whose layout the assertions hold fixed.
 */
#pragma once
// The C library's header, and the Darwin extensions: the background band of
// getpriority/setpriority and the resource-usage records of proc_pid_rusage.
#include_next <sys/resource.h>

#include <stdint.h>

#define PRIO_DARWIN_THREAD 3
#define PRIO_DARWIN_PROCESS 4
#define PRIO_DARWIN_BG 0x1000
#define PRIO_DARWIN_NONUI 0x1001

// proc_pid_rusage takes a rusage_info_t*, so callers cast the address of the record itself to that
// type, not the address of a pointer to it.
typedef void* rusage_info_t;

// The flavour decides which record is written: rusage_info_v2 goes with RUSAGE_INFO_V2, and a
// later version's larger record would not fit in it.
#define RUSAGE_INFO_V0 0
#define RUSAGE_INFO_V1 1
#define RUSAGE_INFO_V2 2
#define RUSAGE_INFO_V3 3
#define RUSAGE_INFO_V4 4
#define RUSAGE_INFO_V5 5
#define RUSAGE_INFO_V6 6
#define RUSAGE_INFO_CURRENT RUSAGE_INFO_V6

/// Times are in Mach absolute-time ticks, sizes in bytes.
struct rusage_info_v2 {
    uint8_t ri_uuid[16];
    uint64_t ri_user_time;
    uint64_t ri_system_time;
    uint64_t ri_pkg_idle_wkups;
    uint64_t ri_interrupt_wkups;
    uint64_t ri_pageins;
    uint64_t ri_wired_size;
    uint64_t ri_resident_size;
    uint64_t ri_phys_footprint;
    uint64_t ri_proc_start_abstime;
    uint64_t ri_proc_exit_abstime;
    uint64_t ri_child_user_time;
    uint64_t ri_child_system_time;
    uint64_t ri_child_pkg_idle_wkups;
    uint64_t ri_child_interrupt_wkups;
    uint64_t ri_child_pageins;
    uint64_t ri_child_elapsed_abstime;
    uint64_t ri_diskio_bytesread;
    uint64_t ri_diskio_byteswritten;
};
// 16 bytes of UUID and eighteen 8-byte fields: 16 + 144 = 160.
static_assert(sizeof(rusage_info_v2) == 160);
static_assert(__builtin_offsetof(rusage_info_v2, ri_user_time) == 16);
static_assert(__builtin_offsetof(rusage_info_v2, ri_system_time) == 24);
static_assert(__builtin_offsetof(rusage_info_v2, ri_resident_size) == 64);
static_assert(__builtin_offsetof(rusage_info_v2, ri_phys_footprint) == 72);
static_assert(__builtin_offsetof(rusage_info_v2, ri_proc_start_abstime) == 80);
static_assert(__builtin_offsetof(rusage_info_v2, ri_diskio_bytesread) == 144);
static_assert(__builtin_offsetof(rusage_info_v2, ri_diskio_byteswritten) == 152);
