/*
 * Looks up the short version string in the main bundle's information dictionary and converts it to
 * UTF-8.
 */
#include "platform/bundle_version.h"

#include <CoreFoundation/CoreFoundation.h>

namespace kettle::platform {

std::optional<std::string> bundleShortVersion() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr) return std::nullopt;
    CFTypeRef value =
        CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString"));
    // A dictionary value can be of another type than string, so the type is checked before the
    // cast. The bundle keeps ownership of the value, hence no CFRelease.
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    const auto text = static_cast<CFStringRef>(value);
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) return std::nullopt;
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace kettle::platform
