/*
 * Holds the absolute path of the system's libcurl dynamic library.
 */
#include "platform/posix/http_client_library_name.h"

namespace kettle::platform {

const char* const kHTTPClientLibraryName = "/usr/lib/libcurl.4.dylib";

}  // namespace kettle::platform
