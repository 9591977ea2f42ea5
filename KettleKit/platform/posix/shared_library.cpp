/*
 * Loads libcurl on first use and looks up symbols in it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/posix/http_client_library_name.h"

namespace kettle::platform {

void* httpClientLibrary() {
    // A failed load is kept too: later calls return null without another try.
    static void* const library = dlopen(kHTTPClientLibraryName, RTLD_LAZY | RTLD_LOCAL);
    return library;
}

void* librarySymbol(void* library, const char* symbol) {
    return library == nullptr ? nullptr : dlsym(library, symbol);
}

}  // namespace kettle::platform
