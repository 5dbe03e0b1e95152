// SPDX-License-Identifier: BSD-2-Clause
#include "shown_text.h"

#include <cstdint>
#include <cstdio>

namespace bringup {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF); 0 when the bytes there are none.
size_t sequenceLength(const std::string &text, size_t at, uint32_t *codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byte(at + i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    *codePoint = value;
    return length;
}

bool isControl(uint32_t codePoint)
{
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F);
}

}  // namespace

std::string shownText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = sequenceLength(text, at, &codePoint);
        if (length != 0 && !isControl(codePoint) && codePoint != '\\') {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // One byte at a time: a control escapes as the bytes it is made of.
        const size_t bytes = length != 0 ? length : 1;
        for (size_t i = 0; i < bytes; ++i) {
            char escaped[5];
            snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned>(static_cast<uint8_t>(text[at + i])));
            out += escaped;
        }
        at += bytes;
    }
    return out;
}

}  // namespace bringup
