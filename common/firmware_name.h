/* SPDX-License-Identifier: BSD-2-Clause */
// The rules that turn a firmware name into the file that is read, in one
// place for the library (which reads the file) and the bring-up tool (which
// says what is wrong with a name or a file before it asks the library):
//
// - the file is /lib/firmware/<name>, the path cut at 126 characters (a
//   128-byte buffer, as the firmware loader's), and one trailing ".enc" of
//   the path dropped;
// - a path with a ".." component below /lib/firmware is refused, the rule of
//   the kernel's firmware loader: the name must not leave /lib/firmware;
// - an image has 1 byte to 1 MiB.
//
// Nothing here allocates, so the library uses it as it is.
#ifndef NORV_COMMON_FIRMWARE_NAME_H
#define NORV_COMMON_FIRMWARE_NAME_H

#include <stddef.h>
#include <stdint.h>

namespace norv {

constexpr char kFirmwareDir[] = "/lib/firmware/";
constexpr size_t kFirmwareDirLength = sizeof kFirmwareDir - 1;
constexpr size_t kFirmwarePathSize = 128;
constexpr uint64_t kFirmwareMaxImageSize = 1u << 20;

// Writes the path of the firmware `name` into `path`: at most `nameMax`
// bytes of the name are taken (fewer when a NUL comes first), so a name
// that fills its field without a NUL is read no further.
void firmwarePath(const char *name, size_t nameMax, char (&path)[kFirmwarePathSize]) noexcept;

// Whether a component of `path` (as firmwarePath made it) below /lib/firmware/ is "..".
bool firmwarePathLeavesDir(const char *path) noexcept;

// Whether an image of `size` bytes is one that is read.
constexpr bool firmwareImageSizeFits(uint64_t size) { return size > 0 && size <= kFirmwareMaxImageSize; }

}  // namespace norv

#endif  // NORV_COMMON_FIRMWARE_NAME_H
