/* SPDX-License-Identifier: BSD-2-Clause */
// Text from outside (a device path from a uevent, a firmware name from a
// caller) as a log line may show it. The library and the daemon both log
// such text through this one routine.
//
// Only printable ASCII (0x20 to 0x7E) is shown as it is; every other byte
// becomes "\xNN" (two lower-case hex digits), and so does the backslash,
// so that a "\x" in a line always stands for an escaped byte. That covers
// C0 controls (a newline would start a line of its own, ESC rewrites the
// terminal), DEL, C1 controls, UTF-8 (bidi controls such as U+202E reorder
// what the reader sees) and bytes that are no UTF-8 at all.
//
// The routine writes into a buffer that the caller provides and allocates
// nothing, so that logging works when memory has run out.
#ifndef NORV_COMMON_LOG_ESCAPE_H
#define NORV_COMMON_LOG_ESCAPE_H

#include <stddef.h>

namespace norv {

// The buffer size that shows `length` bytes of text whole, its NUL included.
constexpr size_t escapedSize(size_t length) { return 4 * length + 1; }

// Writes the first `length` bytes of `text` (NUL bytes included) escaped
// into `out`, at most `size` bytes with the terminating NUL. A text that
// does not fit whole is cut after the last byte that fits together with
// the mark "..." behind it. Returns how many bytes of `text` are shown.
size_t escapeForLog(const char *text, size_t length, char *out, size_t size) noexcept;

}  // namespace norv

#endif  // NORV_COMMON_LOG_ESCAPE_H
