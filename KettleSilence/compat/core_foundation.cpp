// A minimal CoreFoundation object model (strings, UUIDs, reference counts) and the Mach host
// clock, for systems without them. Every object starts with the same header, so a CFTypeRef
// can be told apart by its type id. Built as one shared library, like the real framework, so
// the plug-in and its host agree on one set of objects.
#include "compat/core_foundation.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

struct KettleCFHeader {
    CFTypeID type;
    // Set for shared constants, on which retain and release have no effect, so callers need not
    // balance them.
    bool immortal;
    std::atomic<CFIndex> references;
};

struct KettleCFString {
    KettleCFHeader header;
    // Owned by the string: allocated in makeString and deleted when the last reference goes.
    char* text;  ///< UTF-8, NUL-terminated
    // Counted once at creation, which holds because the text is not changed afterwards.
    CFIndex utf16Length;
};

struct KettleCFUUID {
    KettleCFHeader header;
    CFUUIDBytes bytes;
};

namespace {

constexpr CFTypeID kStringTypeID = 7;
constexpr CFTypeID kUUIDTypeID = 32;

const KettleCFHeader* headerOf(CFTypeRef object) {
    // Works for both object types only because the header is their first member; it must stay
    // there.
    return static_cast<const KettleCFHeader*>(object);
}

KettleCFHeader* mutableHeaderOf(CFTypeRef object) {
    return const_cast<KettleCFHeader*>(headerOf(object));
}

/// The number of UTF-16 code units of a UTF-8 text, or -1 when the text is not UTF-8.
CFIndex utf16Length(const char* text) {
    // The lead byte gives the number of continuation bytes, and each of those adds six bits. For
    // E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC, which is one unit.
    CFIndex units = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        const unsigned char lead = *at;
        int continuation = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            code = lead & 0x07u;
        } else {
            return -1;
        }
        ++at;
        for (int i = 0; i < continuation; ++i, ++at) {
            // The terminating NUL is not a continuation byte, so a sequence cut off at the end
            // fails here before anything past the text is read.
            if ((*at & 0xC0) != 0x80) return -1;
            code = (code << 6) | (*at & 0x3Fu);
        }
        // The smallest code that needs each length, by number of continuation bytes. C0 80 decodes
        // to 0, below 0x80, and is refused as overlong; surrogates and codes above 0x10FFFF are
        // refused too.
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[continuation] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return -1;
        // Codes from 0x10000 up take a surrogate pair in UTF-16.
        units += code >= 0x10000 ? 2 : 1;
    }
    return units;
}

KettleCFString* makeString(const char* text, bool immortal) {
    const CFIndex units = utf16Length(text);
    if (units < 0) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = new char[size];
    std::memcpy(copy, text, size);
    // The count starts at 1, and that reference belongs to the caller.
    return new KettleCFString{{kStringTypeID, immortal, {1}}, copy, units};
}

KettleCFUUID* makeUUID(CFUUIDBytes bytes, bool immortal) {
    return new KettleCFUUID{{kUUIDTypeID, immortal, {1}}, bytes};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<uint64_t (*)()> hostClock{nullptr};

}  // namespace

extern "C" {

CFTypeRef CFRetain(CFTypeRef object) {
    if (object != nullptr && !headerOf(object)->immortal) {
        // Relaxed order is enough, because the caller already holds a reference that keeps the
        // object alive.
        mutableHeaderOf(object)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object == nullptr || headerOf(object)->immortal) return;
    // fetch_sub returns the count before the decrement: with two references the first release sees
    // 2 and returns, the second sees 1 and deletes. Acquire-release order makes other threads'
    // earlier use of the object finish before the deletion.
    if (mutableHeaderOf(object)->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (headerOf(object)->type == kStringTypeID) {
        auto* string = static_cast<KettleCFString*>(const_cast<void*>(object));
        delete[] string->text;
        delete string;
    } else {
        // Whatever is not a string is taken for a UUID; a third type would need its own branch
        // here and in CFEqual.
        delete static_cast<KettleCFUUID*>(const_cast<void*>(object));
    }
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    if (object == nullptr) return 0;
    if (headerOf(object)->immortal) return 0x7FFFFFFF;
    return headerOf(object)->references.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef object) {
    return object == nullptr ? 0 : headerOf(object)->type;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    // Two null references are therefore equal, while null and an object are not.
    if (a == b) return true;
    if (a == nullptr || b == nullptr || CFGetTypeID(a) != CFGetTypeID(b)) return false;
    if (CFGetTypeID(a) == kStringTypeID) {
        return std::strcmp(static_cast<const KettleCFString*>(a)->text,
                           static_cast<const KettleCFString*>(b)->text) == 0;
    }
    return std::memcmp(&static_cast<const KettleCFUUID*>(a)->bytes,
                       &static_cast<const KettleCFUUID*>(b)->bytes, sizeof(CFUUIDBytes)) == 0;
}

CFTypeID CFStringGetTypeID(void) {
    return kStringTypeID;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
    return makeString(text, false);
}

CFIndex CFStringGetLength(CFStringRef string) {
    return string == nullptr ? 0 : string->utf16Length;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) {
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units. The terminating NUL is not included, so a caller has to add it.
    return length * 3;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (string == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8) return false;
    const size_t size = std::strlen(string->text) + 1;
    // The size counts the NUL, so "abc" needs a buffer of 4. A negative size is refused before the
    // cast would make it huge, and on failure the buffer is left untouched.
    if (bufferSize < 0 || size > static_cast<size_t>(bufferSize)) return false;
    std::memcpy(buffer, string->text, size);
    return true;
}

CFStringRef KettleCFConstantString(const char* text) {
    static std::mutex lock;
    static std::map<std::string, KettleCFString*> constants;
    const std::lock_guard<std::mutex> guard(lock);
    // Equal texts share one object that lives as long as the process. The lock covers both lookup
    // and creation, so two threads cannot each make one; text that is not UTF-8 leaves the slot
    // null.
    auto& slot = constants[text];
    if (slot == nullptr) slot = makeString(text, true);
    return slot;
}

CFTypeID CFUUIDGetTypeID(void) {
    return kUUIDTypeID;
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6,
                                         UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                         UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) {
    const CFUUIDBytes bytes{byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                            byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
    static std::mutex lock;
    static std::map<std::string, KettleCFUUID*> constants;
    const std::lock_guard<std::mutex> guard(lock);
    // The key is built with an explicit length, since a zero byte would otherwise end it early.
    auto& slot = constants[std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes)];
    if (slot == nullptr) slot = makeUUID(bytes, true);
    return slot;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    return makeUUID(bytes, false);
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef text) {
    if (text == nullptr || CFGetTypeID(text) != kStringTypeID) return nullptr;
    const std::string value = text->text;
    // 32 hex digits and four hyphens make 36. This check also keeps the reads below in range, as
    // the last pair sits at 34 and 35.
    if (value.size() != 36) return nullptr;
    UInt8 bytes[16];
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // The hyphens fall between whole pairs: after four bytes `at` is 8, the place of the first
        // one.
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (value[at++] != '-') return nullptr;
        }
        const int high = hexValue(value[at]);
        const int low = hexValue(value[at + 1]);
        if (high < 0 || low < 0) return nullptr;
        bytes[i] = static_cast<UInt8>(high * 16 + low);
        at += 2;
    }
    CFUUIDBytes result;
    std::memcpy(&result, bytes, sizeof result);
    return makeUUID(result, false);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    return uuid == nullptr ? CFUUIDBytes{} : uuid->bytes;
}

uint64_t mach_absolute_time(void) {
    // Pairs with the release store in KettleCFSetHostClock, so what the setter wrote beforehand is
    // visible to the clock it installed.
    const auto clock = hostClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : monotonicNanoseconds();
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (info == nullptr) return 4;  // KERN_INVALID_ARGUMENT
    // A ratio of 1 to 1 declares ticks to be nanoseconds, so an installed host clock must count in
    // nanoseconds as well.
    info->numer = 1;
    info->denom = 1;
    return KERN_SUCCESS;
}

void KettleCFSetHostClock(uint64_t (*clock)(void)) {
    // Passing null goes back to the system's monotonic clock.
    hostClock.store(clock, std::memory_order_release);
}

}  // extern "C"
