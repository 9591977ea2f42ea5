#pragma once
#include <cstddef>
#include <string_view>

/// How far a property list that Kettle did not write may nest and expand before libplist reads
/// it. libplist reads the binary form recursively, copies an object each time it is referenced
/// and frees every tree recursively: a file of a hundred bytes can expand to gigabytes, and one
/// of a few hundred kilobytes can nest deep enough to overflow a thread's stack (512 KiB on a
/// Mac's secondary threads). These checks read only the bytes, with loops and bounded memory, so
/// they are safe to run on anything.
namespace kettle::PropertyListBounds {

struct Limits {
    /// Levels of nesting, the top object being the first: a dictionary of strings has two.
    size_t maxDepth;
    /// Objects, dictionary keys included, with every shared reference expanded.
    size_t maxObjects;
    /// Bytes that libplist allocates for strings, keys and data, with every shared reference
    /// expanded. The XML form shares nothing, so its whole length counts.
    size_t maxTextBytes;
};

/// A settings file of a few hundred bytes, such as a simulator's audio settings.
inline constexpr Limits settings{64, 4096, 256 * 1024};

/// A document of up to some megabytes, such as the downloadable-runtime index: its text may
/// expand to no more than the 32 MiB that Kettle fetches of it.
inline constexpr Limits document{64, 1 << 19, 32 << 20};

/// Whether libplist may read `bytes` as a property list: the binary form when the bytes begin
/// with its signature, the XML form otherwise. Nothing whose nesting or expansion passes
/// `limits`, that holds a string with a NUL (libplist asserts on those when asked for their
/// text), or that libplist's reader would refuse in a way this check cannot follow, is admitted.
bool admits(std::string_view bytes, const Limits& limits);

/// The binary form: the trailer, the offset table and every object reachable from the top, with
/// references that stay inside the file and form no cycle.
bool admitsBinary(std::string_view bytes, const Limits& limits);

/// The XML form, read the way libplist's XML reader reads it: no NUL byte anywhere, and no
/// element deeper or more numerous than `limits` allow.
bool admitsXML(std::string_view bytes, const Limits& limits);

}  // namespace kettle::PropertyListBounds
