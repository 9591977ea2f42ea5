#pragma once
// The part of CoreFoundation and of the Mach host clock that the audio plug-in and its host use,
// declared for systems that have neither. Written from Apple's public documentation of these
// calls; the names and meanings are Apple's, the declarations and the implementation are ours.
// Objects are reference counted; constant strings and constant UUIDs live forever.
#include <cstdint>

extern "C" {

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
typedef float Float32;
typedef double Float64;
typedef SInt32 OSStatus;

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef UInt32 CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct KettleCFAllocator* CFAllocatorRef;
typedef const struct KettleCFString* CFStringRef;
typedef const struct KettleCFUUID* CFUUIDRef;
typedef const struct KettleCFDictionary* CFDictionaryRef;
typedef CFTypeRef CFPropertyListRef;

typedef struct {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;
static_assert(sizeof(CFUUIDBytes) == 16);

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
/// Same type and same content: strings compare character by character (case matters), UUIDs
/// byte by byte.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFTypeID CFStringGetTypeID(void);
/// A new string from a NUL-terminated text; NULL when the text is not valid UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
/// The length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
/// Copies the text with its NUL into `buffer`; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
/// The constant string behind CFSTR: one immortal object per distinct text.
CFStringRef KettleCFConstantString(const char* text);
#define CFSTR(text) KettleCFConstantString("" text "")

CFTypeID CFUUIDGetTypeID(void);
/// The immortal UUID object for these bytes (one per distinct value).
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef allocator, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef allocator, CFUUIDBytes bytes);
/// Parses "443ABAB8-E7B3-491A-B985-BEB9187030DB" (either letter case); NULL when malformed.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef allocator, CFStringRef text);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// The host clock: ticks since boot, and the ratio that turns ticks into nanoseconds.
typedef int kern_return_t;
struct KettleMachTimebaseInfo {
    uint32_t numer;
    uint32_t denom;
};
typedef struct KettleMachTimebaseInfo mach_timebase_info_data_t;
typedef struct KettleMachTimebaseInfo* mach_timebase_info_t;
static_assert(sizeof(mach_timebase_info_data_t) == 8);

uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);

/// Test seam of this implementation only: replaces the clock behind mach_absolute_time (NULL
/// restores the system's monotonic clock, in nanoseconds with a 1/1 time base).
void KettleCFSetHostClock(uint64_t (*clock)(void));

}  // extern "C"

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr kern_return_t KERN_SUCCESS = 0;
