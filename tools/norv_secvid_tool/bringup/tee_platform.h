/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Which TEE /dev/tee0 stands for, as Linux describes a TEE device in sysfs:
 * /sys/class/tee/tee0 is the device, its "device" link the device it hangs
 * off (firmware:optee on a board booted with a device tree) and that one's
 * "driver" link the driver that serves it ("optee"). The project's simulated
 * platform describes its TEE driver the same way, under its own driver name,
 * so the checks can tell a simulated board from a real one and give the
 * remedies that fit it.
 */
#ifndef NORV_SECVID_TOOL_TEE_PLATFORM_H
#define NORV_SECVID_TOOL_TEE_PLATFORM_H

#include <string>

namespace bringup {

/* The driver name under which the simulated platform (sim/kernel) describes its TEE. */
extern const char kSimulatedTeeDriver[];

struct TeePlatform {
    bool described = false;  // /sys/class/tee/tee0 exists
    std::string driver;      // the driver's name; "" when sysfs does not say
    std::string device;      // the parent device's name ("firmware:optee")

    bool simulated() const { return driver == kSimulatedTeeDriver; }
    /* "driver optee of firmware:optee", "the simulated TEE driver norv_sim_tee", or "". */
    std::string text() const;
};

TeePlatform findTeePlatform();

/* The machine this tool was built for ("aarch64", "x86_64", ...), and whether OP-TEE can run there at all. */
const char *machineName();
bool machineRunsOpTee();

}  // namespace bringup

#endif
