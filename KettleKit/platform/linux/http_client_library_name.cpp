/*
 * Names libcurl by its soname, for the dynamic loader to find.
 */
#include "platform/posix/http_client_library_name.h"

namespace kettle::platform {

const char* const kHTTPClientLibraryName = "libcurl.so.4";

}  // namespace kettle::platform
