/*
 * Declares the selectors and fixed-layout records through which proc_listpids and proc_pidinfo
 * report on processes. A caller picks a flavour, passes a buffer of the matching struct and checks
 * that the byte count returned covers it. The assertions pin sizes and offsets, so a changed field
 * stops the build instead of shifting what is read.
 */
#pragma once
// The process records of libproc (64-bit macOS).
#include <stdint.h>
#include <sys/types.h>

#ifndef MAXCOMLEN
// Sizes both name arrays, so another value would move the later fields and fail the assertions
// below.
#define MAXCOMLEN 16
#endif

#define PROC_ALL_PIDS 1
#define PROC_PGRP_ONLY 2
#define PROC_TTY_ONLY 3
#define PROC_UID_ONLY 4
#define PROC_RUID_ONLY 5
#define PROC_PPID_ONLY 6

#define PROC_PIDTBSDINFO 3
#define PROC_PIDTASKINFO 4
#define PROC_PIDPATHINFO 11
#define PROC_PIDT_SHORTBSDINFO 13
#define PROC_PIDPATHINFO_MAXSIZE 4096

#define PROC_FLAG_SYSTEM 1
#define PROC_FLAG_TRACED 2
#define PROC_FLAG_INEXIT 4
#define PROC_FLAG_LP64 0x10

struct proc_bsdinfo {
    uint32_t pbi_flags;
    uint32_t pbi_status;
    uint32_t pbi_xstatus;
    uint32_t pbi_pid;
    uint32_t pbi_ppid;
    uid_t pbi_uid;
    gid_t pbi_gid;
    uid_t pbi_ruid;
    gid_t pbi_rgid;
    uid_t pbi_svuid;
    gid_t pbi_svgid;
    uint32_t rfu_1;
    char pbi_comm[MAXCOMLEN];
    char pbi_name[2 * MAXCOMLEN];
    uint32_t pbi_nfiles;
    uint32_t pbi_pgid;
    uint32_t pbi_pjobc;
    uint32_t e_tdev;
    uint32_t e_tpgid;
    int32_t pbi_nice;
    uint64_t pbi_start_tvsec;
    uint64_t pbi_start_tvusec;
};
// Twelve 4-byte fields end at 48, the names at 64 and 96, six more 4-byte fields at 120, and two
// 8-byte times at 136, with no padding.
static_assert(sizeof(proc_bsdinfo) == 136);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_ppid) == 16);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_comm) == 48);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_name) == 64);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_nice) == 116);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_start_tvsec) == 120);
static_assert(__builtin_offsetof(proc_bsdinfo, pbi_start_tvusec) == 128);

struct proc_bsdshortinfo {
    uint32_t pbsi_pid;
    uint32_t pbsi_ppid;
    uint32_t pbsi_pgid;
    uint32_t pbsi_status;
    char pbsi_comm[MAXCOMLEN];
    uint32_t pbsi_flags;
    uid_t pbsi_uid;
    gid_t pbsi_gid;
    uid_t pbsi_ruid;
    gid_t pbsi_rgid;
    uid_t pbsi_svuid;
    gid_t pbsi_svgid;
    uint32_t pbsi_rfu;
};
static_assert(sizeof(proc_bsdshortinfo) == 64);
