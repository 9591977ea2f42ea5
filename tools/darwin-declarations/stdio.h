#pragma once
// The C library's header, with Darwin's exclusive rename instead of Linux's renameat2.
#include_next <stdio.h>

#define RENAME_SECLUDE 0x00000001
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

extern "C" int renamex_np(const char* from, const char* to, unsigned int flags);

#pragma GCC poison renameat2
