#pragma once

namespace kettle::platform {

/// The system's HTTP client library (libcurl), loaded the first time it is asked for and kept
/// for the life of the process; nothing when it cannot be loaded. Loading it on demand keeps
/// its many dependencies out of the start-up of every kettled process (each gated build is one).
void* httpClientLibrary();

/// The address of `symbol` in a library from this header; nothing when it is missing.
void* librarySymbol(void* library, const char* symbol);

}  // namespace kettle::platform
