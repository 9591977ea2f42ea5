/*
 * Assembles property lists as raw bytes, so that tests can feed a parser shapes that a normal
 * writer would not produce. The small builders each return one object's head and the indices it
 * refers to, without checking that those indices exist. The binary writer then lays the objects
 * out in order, records where each begins, and appends the offset table and trailer. The nested
 * and doubling lists are made by pointing each array at the index after its own, so index 0 is the
 * top.
 */
#include "hostile_plists.h"

namespace kettle::testing::plists {

namespace {

/// A marker with its count: in the low half, or after it as an integer object.
std::string marker(uint8_t kind, uint64_t count) {
    // Counts up to 14 fit in the marker's low half. From 15 on, that half is 0x0F and an
    // eight-byte integer follows: an array of 20 items starts 0xAF 0x13, then seven zero bytes and
    // 0x14.
    if (count < 15) return std::string(1, static_cast<char>(kind | count));
    std::string head{static_cast<char>(kind | 0x0F), static_cast<char>(0x13)};
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(count >> shift);
    return head;
}

// Fewest bytes that hold `largest`: 255 gives 1, 256 gives 2 and 65,536 gives 3. The limit of 8 is
// tested first because shifting a 64-bit value by 64 is undefined.
size_t widthOf(uint64_t largest) {
    size_t width = 1;
    while (width < 8 && (largest >> (8 * width)) != 0) ++width;
    return width;
}

void appendBigEndian(std::string& out, uint64_t value, size_t width) {
    // Widths above 8 are padded with leading zero bytes, since the value has no bits left to shift
    // down.
    for (size_t i = width; i-- > 0;) out += static_cast<char>(i < 8 ? value >> (8 * i) : 0);
}

}  // namespace

Object boolean(bool value) {
    return {std::string(1, static_cast<char>(value ? 0x09 : 0x08)), {}};
}

Object ascii(std::string_view text) {
    return {marker(0x50, text.size()) + std::string(text), {}};
}

Object utf16(const std::vector<uint16_t>& units) {
    // The count is in 16-bit units, not bytes: two units give a count of 2 and four bytes of
    // payload.
    auto head = marker(0x60, units.size());
    for (const auto unit : units) appendBigEndian(head, unit, 2);
    return {head, {}};
}

Object array(std::vector<uint64_t> items) {
    return {marker(0xA0, items.size()), std::move(items)};
}

Object dictionary(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
    auto references = keys;
    references.insert(references.end(), values.begin(), values.end());
    // The count covers the keys alone, so `values` must be as long as `keys` for a reader to pair
    // them up.
    return {marker(0xD0, keys.size()), references};
}

std::string binary(const std::vector<Object>& objects, uint64_t top, size_t referenceWidth,
                   size_t offsetWidth) {
    if (referenceWidth == 0) referenceWidth = widthOf(objects.empty() ? 0 : objects.size() - 1);
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object.head;
        for (const auto reference : object.references) {
            appendBigEndian(out, reference, referenceWidth);
        }
    }
    const uint64_t table = out.size();
    // The table starts after the last object, so a width that holds its position holds every
    // object's offset too.
    if (offsetWidth == 0) offsetWidth = widthOf(table);
    for (const auto offset : offsets) appendBigEndian(out, offset, offsetWidth);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetWidth);
    out += static_cast<char>(referenceWidth);
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

std::string nestedBinary(size_t levels) {
    std::vector<Object> objects;
    objects.reserve(levels + 1);
    for (size_t level = 0; level < levels; ++level) objects.push_back(array({level + 1}));
    objects.push_back(boolean(true));
    return binary(objects);
}

std::string laughsBinary(size_t levels) {
    std::vector<Object> objects;
    for (size_t level = 0; level < levels; ++level) {
        // Both references name the same next index, so the file grows by one small array a level
        // while the expansion doubles: 22 levels reach 2^22 = 4,194,304 strings.
        objects.push_back(array({level + 1, level + 1}));
    }
    objects.push_back(ascii("lol"));
    return binary(objects);
}

std::string nestedXML(size_t levels, bool closed) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // Each level costs 15 characters, 7 for the opening tag and 8 for the closing one.
    text.reserve(text.size() + 15 * levels + 32);
    for (size_t level = 0; level < levels; ++level) text += "<array>";
    text += "<true/>";
    if (closed) {
        for (size_t level = 0; level < levels; ++level) text += "</array>";
        text += "</plist>\n";
    }
    return text;
}

std::string nulDeviceUID() {
    using namespace std::string_literals;
    // The `s` suffix keeps the literal's full length; converted from a plain C string, the text
    // would end at the NUL.
    return "<dict><key>useHostDefaultOutputDevice</key><false/>"
           "<key>sim_output_device_uid</key><string>\0</string></dict>"s;
}

std::vector<Named> unreadableAudioSettings() {
    return {
        {"a NUL in the device UID", nulDeviceUID()},
        {"120,000 levels", nestedBinary(120000)},
        {"eight million copies of one string", laughsBinary(22)},
    };
}

}  // namespace kettle::testing::plists
