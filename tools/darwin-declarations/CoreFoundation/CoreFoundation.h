#pragma once
// CoreFoundation: the plug-in's subset (types, strings, UUIDs, reference counts) and the main
// bundle's information dictionary.
#include <compat/core_foundation.h>

extern "C" {
typedef struct KettleCFBundle* CFBundleRef;

/// The running program's bundle; NULL when it has none.
CFBundleRef CFBundleGetMainBundle(void);
/// Not retained: the bundle owns the value.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
}
