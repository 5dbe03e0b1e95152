// SPDX-License-Identifier: BSD-2-Clause
#include "tee_device_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norv_sim {
namespace {

// Recognises TEE device nodes by name, and writes and reads the text inside them. The name test
// looks only at the path, while tee_device_read_fd judges only the content of an open descriptor.
// Writer and reader agree through kTeeDeviceMagic and the gen_caps key.
bool digits_follow(const char *name, const char *prefix) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
    for (const char *p = name + n; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

bool tee_device_name(const char *path) {
    if (path == nullptr) return false;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    // "teepriv0" fails the first test because 'p' is no digit, hence the second.
    return digits_follow(name, "tee") || digits_follow(name, "teepriv");
}

size_t tee_device_format(uint32_t gen_caps, char *buf, size_t cap) {
    const int n = std::snprintf(buf, cap, "%sgen_caps=0x%x\n", kTeeDeviceMagic, gen_caps);
    return n > 0 && static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : 0;
}

bool tee_device_read_fd(int fd, uint32_t *gen_caps) {
    char text[kTeeDeviceFileMax + 1];
    ssize_t len;
    do {
        // pread leaves the descriptor's file offset where its user had it.
        len = pread(fd, text, kTeeDeviceFileMax, 0);
    } while (len < 0 && errno == EINTR);
    if (len <= 0) return false;
    // The array's extra byte holds this NUL, which strstr and strtoul need.
    text[len] = '\0';
    const size_t magic = sizeof kTeeDeviceMagic - 1;
    if (static_cast<size_t>(len) < magic || std::memcmp(text, kTeeDeviceMagic, magic) != 0) return false;
    const char *caps = std::strstr(text + magic, "gen_caps=");
    if (caps == nullptr) return false;
    char *end = nullptr;
    // Base 0 honours the 0x prefix, so "0xd" gives 13.
    const unsigned long v = std::strtoul(caps + 9, &end, 0);
    if (end == caps + 9 || v > UINT32_MAX) return false;
    *gen_caps = static_cast<uint32_t>(v);
    return true;
}

}  // namespace norv_sim
