// SPDX-License-Identifier: BSD-2-Clause
#include "log_escape.h"

namespace norv {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kCutMark[] = "...";
constexpr size_t kCutMarkLength = sizeof(kCutMark) - 1;

bool shownAsIs(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '\\'; }

// Must match what escapeForLog writes per byte, because the cut there steps back by these widths.
size_t shownWidth(unsigned char c) { return shownAsIs(c) ? 1 : 4; }

}  // namespace

size_t escapeForLog(const char *text, size_t length, char *out, size_t size) noexcept
{
    if (size == 0)
        return 0;
    const size_t room = size - 1;  // the NUL's byte kept aside
    size_t used = 0;
    size_t shown = 0;
    for (; shown < length; ++shown) {
        // Unsigned, since a negative char would index kHexDigits out of range.
        const unsigned char c = static_cast<unsigned char>(text[shown]);
        // An escape goes in whole or not at all.
        if (used + shownWidth(c) > room)
            break;
        if (shownAsIs(c)) {
            out[used++] = static_cast<char>(c);
        } else {
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = kHexDigits[c >> 4];
            out[used++] = kHexDigits[c & 0xf];
        }
    }
    // With size 8 (room 7), "abcdefgh" first fills 7 bytes, then gives back 3 and ends as
    // "abcd...", returning 4.
    if (shown < length) {
        // Cut: give back shown bytes until the mark fits behind them.
        while (shown > 0 && used + kCutMarkLength > room)
            used -= shownWidth(static_cast<unsigned char>(text[--shown]));
        // With room below 3 no text byte stays and the mark itself is shortened: size 3 gives
        // "..".
        for (size_t i = 0; i < kCutMarkLength && used < room; ++i)
            out[used++] = kCutMark[i];
    }
    out[used] = '\0';
    return shown;
}

}  // namespace norv
