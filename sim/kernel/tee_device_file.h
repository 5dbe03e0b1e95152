/* SPDX-License-Identifier: BSD-2-Clause */
// Simulated TEE device node (/dev/tee0, /dev/teepriv0): a regular file
// whose text gives the capabilities that TEE_IOC_VERSION reports.
//
//   norv-sim-tee-device 1
//   gen_caps=0xd
//
// Shared by the preload (whose driver answers the device's ioctls) and the
// platform library (which writes the files). Plain C-style code: the
// preload links no C++ runtime.
#ifndef NORV_SIM_TEE_DEVICE_FILE_H
#define NORV_SIM_TEE_DEVICE_FILE_H

#include <stddef.h>
#include <stdint.h>

namespace norv_sim {

constexpr char kTeeDeviceMagic[] = "norv-sim-tee-device 1\n";
constexpr size_t kTeeDeviceFileMax = 128;

// True for a file name that the kernel gives TEE devices: "tee<n>" or
// "teepriv<n>" (the last component of `path`).
bool tee_device_name(const char *path);
// Writes the file text; returns its length, or 0 when `cap` is too small.
size_t tee_device_format(uint32_t gen_caps, char *buf, size_t cap);
// True when the open descriptor is a simulated TEE device; fills `gen_caps`.
bool tee_device_read_fd(int fd, uint32_t *gen_caps);

}  // namespace norv_sim

#endif
