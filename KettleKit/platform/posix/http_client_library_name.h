#pragma once

namespace kettle::platform {

/// Where each system keeps libcurl (darwin/ and linux/ define it).
extern const char* const kHTTPClientLibraryName;

}  // namespace kettle::platform
