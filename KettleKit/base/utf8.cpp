/*
 * Checks bytes against the UTF-8 encoding, either replacing what is invalid or only reporting it.
 * Both public functions walk the input by the length validSequenceLength returns, where 0 means
 * the sequence at that position is invalid.
 */
#include "base/utf8.h"

namespace kettle {

namespace {

/// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is invalid.
size_t validSequenceLength(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The first continuation byte has a narrower range after some leads: E0 80 to E0 9F would
        // be a longer spelling of a code point below U+0800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = validSequenceLength(bytes, at);
        if (length == 0) {
            // Only one byte is given up, so good text after a broken sequence survives: E2 82 41
            // gives two U+FFFD and then "A".
            text += "\xEF\xBF\xBD";
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

bool isValidUTF8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = validSequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace kettle
