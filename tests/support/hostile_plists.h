#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Property lists built byte by byte, for the shapes no writer makes: nesting far past any
/// limit, objects referenced over and over, cycles, NULs inside strings.
namespace kettle::testing::plists {

/// One object of the binary form: its marker and payload, and the objects it refers to (a
/// dictionary's keys, then its values).
struct Object {
    std::string head;
    std::vector<uint64_t> references;
};

Object boolean(bool value);
Object ascii(std::string_view text);
Object utf16(const std::vector<uint16_t>& units);
Object array(std::vector<uint64_t> items);
Object dictionary(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values);

/// A binary property list of `objects` whose top is `top`. Widths of 0 take the fewest bytes
/// that hold every reference and offset (3 for a reference past 65,535, which libplist reads).
std::string binary(const std::vector<Object>& objects, uint64_t top = 0, size_t referenceWidth = 0,
                   size_t offsetWidth = 0);

/// `levels` arrays, each the only item of the one before, around a `true`: `levels` + 1 deep.
std::string nestedBinary(size_t levels);

/// "Billion laughs": `levels` arrays that each hold the next one twice, around a string. Some
/// 16 bytes a level, and 2^(levels + 1) - 1 objects once expanded.
std::string laughsBinary(size_t levels);

/// The same nesting as nestedBinary in the XML form, each array closed or (when `closed` is
/// false) left open, as a truncated file does.
std::string nestedXML(size_t levels, bool closed = true);

/// A simulator's audio settings in XML whose device UID is a string holding a NUL.
std::string nulDeviceUID();

/// A hostile property list with what makes it one.
struct Named {
    const char* name;
    std::string content;
};

/// Audio settings a simulator's app could leave that libplist cannot read safely: a NUL in the
/// device UID, 120,000 levels, eight million copies of one string.
std::vector<Named> unreadableAudioSettings();

}  // namespace kettle::testing::plists
