// SPDX-License-Identifier: BSD-2-Clause
#include "firmware_name.h"

#include <cstdio>
#include <cstring>

namespace norv {

namespace {

constexpr char kEncSuffix[] = ".enc";
constexpr size_t kEncSuffixLength = sizeof kEncSuffix - 1;

}  // namespace

void firmwarePath(const char *name, size_t nameMax, char (&path)[kFirmwarePathSize]) noexcept
{
    // snprintf is given one byte less than the buffer: the path is cut at
    // 126 characters and the buffer's last byte is never written.
    const int precision = nameMax > kFirmwarePathSize ? static_cast<int>(kFirmwarePathSize) : static_cast<int>(nameMax);
    std::snprintf(path, kFirmwarePathSize - 1, "%s%.*s", kFirmwareDir, precision, name);
    const size_t n = std::strlen(path);
    if (n >= kFirmwareDirLength + kEncSuffixLength && std::memcmp(path + n - kEncSuffixLength, kEncSuffix,
                                                                  kEncSuffixLength) == 0)
        path[n - kEncSuffixLength] = '\0';
}

bool firmwarePathLeavesDir(const char *path) noexcept
{
    const char *component = std::strncmp(path, kFirmwareDir, kFirmwareDirLength) == 0 ? path + kFirmwareDirLength
                                                                                        : path;
    for (;;) {
        const char *end = std::strchr(component, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
        if (len == 2 && component[0] == '.' && component[1] == '.')
            return true;
        if (end == nullptr)
            return false;
        component = end + 1;
    }
}

}  // namespace norv
