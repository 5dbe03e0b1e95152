/* SPDX-License-Identifier: BSD-2-Clause */
// How a simulated VPU device meets the preload: the control folder next to
// the attributes and the message a sysfs store() sends to the driver.
//
// /sys<devpath>/.norv-sim/control holds
//
//   norv-sim-vpu 1
//   socket=<abstract unix socket name of the driver>
//   firmware=present|absent|refuse
//   memory=present|absent|refuse
//   hardware=present|absent|refuse
//
// Each write() on an attribute becomes one SOCK_SEQPACKET connection to the
// driver: a StoreHeader and the written bytes (at most one page, as sysfs
// passes them to store()), with the descriptor named by bytes 0..3 attached
// as SCM_RIGHTS for the firmware and memory attributes; the driver answers
// with one int32, store()'s result (accepted byte count, or -errno).
#ifndef NORV_SIM_SYSFS_CONTROL_H
#define NORV_SIM_SYSFS_CONTROL_H

#include <stddef.h>
#include <stdint.h>

namespace norv_sim {

constexpr char kControlDir[] = ".norv-sim";
constexpr char kControlFile[] = "control";
constexpr char kControlMagic[] = "norv-sim-vpu 1\n";
constexpr size_t kControlMax = 512;
constexpr int kAttrCount = 3;
constexpr uint32_t kStoreMagic = 0x6e727673;  // "svrn"

enum class AttrMode { present, absent, refuse };

struct DeviceControl {
    char socket[100];  // abstract name, without the leading NUL
    AttrMode modes[kAttrCount];
};

struct StoreHeader {
    uint32_t magic;
    uint32_t attr;     // index into attr_name()
    uint64_t offered;  // count given to write()
    uint32_t len;      // bytes that follow (offered, cut to one page)
    uint32_t has_fd;   // 1 when SCM_RIGHTS carries the buffer
};

// "firmware", "memory", "hardware" for 0..2, nullptr otherwise.
const char *attr_name(int attr);
// Attribute index of a file name, -1 when it names none.
int attr_index(const char *name);
// Control file text; 0 when it does not fit.
size_t control_format(const DeviceControl &ctl, char *buf, size_t cap);
bool control_parse(const char *text, size_t len, DeviceControl *out);

}  // namespace norv_sim

#endif
