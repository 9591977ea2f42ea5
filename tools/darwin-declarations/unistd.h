#pragma once
// The C library's header; the calls only Linux has are refused.
#include_next <unistd.h>

#pragma GCC poison pipe2 dup3 execvpe gettid
