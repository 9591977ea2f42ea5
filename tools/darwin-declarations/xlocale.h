#pragma once
// The locale-taking calls of Darwin's C library that libc++'s headers use on Apple systems.
#include <ctype.h>
#include <locale.h>
#include <stddef.h>

// glibc's macros for these read its own locale record; Darwin has plain functions.
#undef isdigit_l
#undef isxdigit_l

extern "C" {
int snprintf_l(char* buffer, size_t size, locale_t locale, const char* format, ...);
int sscanf_l(const char* text, locale_t locale, const char* format, ...);
int asprintf_l(char** buffer, locale_t locale, const char* format, ...);
}
