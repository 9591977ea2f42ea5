#pragma once
// sysctl: kernel and hardware values by name or by MIB. The C library here has no such header.
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef int boolean_t;

#define CTL_KERN 1
#define CTL_VM 2
#define CTL_HW 6
#define VM_SWAPUSAGE 5

/// The value of "vm.swapusage"; the three totals in bytes.
struct xsw_usage {
    u_int64_t xsu_total;
    u_int64_t xsu_avail;
    u_int64_t xsu_used;
    u_int32_t xsu_pagesize;
    boolean_t xsu_encrypted;
};
static_assert(sizeof(xsw_usage) == 32);
static_assert(__builtin_offsetof(xsw_usage, xsu_used) == 16);
static_assert(__builtin_offsetof(xsw_usage, xsu_pagesize) == 24);

extern "C" {
int sysctl(int* name, u_int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
}
