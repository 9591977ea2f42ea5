#pragma once
// The dynamic loader's view of the running program.
#include <stdint.h>

extern "C" {
/// Copies the executable's path into `buffer`; when it does not fit, returns -1 and sets
/// `*bufferSize` to the size needed.
int _NSGetExecutablePath(char* buffer, uint32_t* bufferSize);
}
