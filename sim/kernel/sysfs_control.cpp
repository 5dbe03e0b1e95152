// SPDX-License-Identifier: BSD-2-Clause
// Text of the control file of a simulated VPU device (see sysfs_control.h).
#include "sysfs_control.h"

#include <cstdio>
#include <cstring>

namespace norv_sim {
namespace {

// Converts a DeviceControl to the control file's text and back. control_format and control_parse
// share the name tables below, so each spelling the first writes is one the second accepts. A
// position in kAttrNames is the attribute index, which also selects the entry in
// DeviceControl::modes. Nothing here keeps state between calls.
constexpr const char *kAttrNames[kAttrCount] = {"firmware", "memory", "hardware"};

struct ModeName {
    AttrMode mode;
    const char *name;
};
constexpr ModeName kModeNames[] = {
    {AttrMode::present, "present"},
    {AttrMode::absent, "absent"},
    {AttrMode::refuse, "refuse"},
};

const char *mode_name(AttrMode m) {
    for (const ModeName &e : kModeNames)
        if (e.mode == m) return e.name;
    return "present";
}

bool mode_parse(const char *s, size_t len, AttrMode *out) {
    for (const ModeName &e : kModeNames) {
        // The value has no terminator of its own, so its length must match before the bytes are
        // compared.
        if (std::strlen(e.name) == len && std::memcmp(s, e.name, len) == 0) {
            *out = e.mode;
            return true;
        }
    }
    return false;
}

}  // namespace

const char *attr_name(int attr) { return attr >= 0 && attr < kAttrCount ? kAttrNames[attr] : nullptr; }

int attr_index(const char *name) {
    for (int i = 0; i < kAttrCount; ++i)
        if (std::strcmp(name, kAttrNames[i]) == 0) return i;
    return -1;
}

size_t control_format(const DeviceControl &ctl, char *buf, size_t cap) {
    int n = std::snprintf(buf, cap, "%ssocket=%s\n%s=%s\n%s=%s\n%s=%s\n", kControlMagic, ctl.socket, kAttrNames[0],
                          mode_name(ctl.modes[0]), kAttrNames[1], mode_name(ctl.modes[1]), kAttrNames[2],
                          mode_name(ctl.modes[2]));
    // snprintf returns the full length without the NUL, so n == cap already means the text was
    // cut.
    if (n < 0 || static_cast<size_t>(n) >= cap) return 0;
    return static_cast<size_t>(n);
}

bool control_parse(const char *text, size_t len, DeviceControl *out) {
    const size_t mlen = sizeof kControlMagic - 1;
    if (len < mlen || std::memcmp(text, kControlMagic, mlen) != 0) return false;
    // Zeroed modes equal AttrMode::present, so an attribute without a line counts as present.
    DeviceControl ctl{};
    bool have_socket = false;
    size_t pos = mlen;
    while (pos < len) {
        const char *line = text + pos;
        const char *nl = static_cast<const char *>(std::memchr(line, '\n', len - pos));
        size_t llen = nl ? static_cast<size_t>(nl - line) : len - pos;
        // Without a final newline this gives len + 1, which still ends the loop.
        pos += llen + 1;
        const char *eq = static_cast<const char *>(std::memchr(line, '=', llen));
        if (eq == nullptr) continue;
        size_t klen = static_cast<size_t>(eq - line);
        const char *val = eq + 1;
        size_t vlen = llen - klen - 1;
        if (klen == 6 && std::memcmp(line, "socket", 6) == 0) {
            // One byte stays free for the NUL: 99 bytes fit, 100 are refused.
            if (vlen == 0 || vlen >= sizeof ctl.socket) return false;
            std::memcpy(ctl.socket, val, vlen);
            ctl.socket[vlen] = '\0';
            have_socket = true;
            continue;
        }
        for (int i = 0; i < kAttrCount; ++i) {
            // An unknown mode for a known attribute fails the parse, while an unknown key is
            // skipped.
            if (std::strlen(kAttrNames[i]) == klen && std::memcmp(line, kAttrNames[i], klen) == 0 &&
                !mode_parse(val, vlen, &ctl.modes[i]))
                return false;
        }
    }
    if (!have_socket) return false;
    // Written only on success, so a failed parse leaves the caller's struct untouched.
    if (out != nullptr) *out = ctl;
    return true;
}

}  // namespace norv_sim
