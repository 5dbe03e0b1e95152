// SPDX-License-Identifier: BSD-2-Clause
// Checks of the kernel's TEE driver through its own interface (Linux include/uapi/linux/tee.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "device_access.h"
#include "tee_uapi.h"
#include "unique_fd.h"

namespace bringup {

namespace {

// Examines the TEE driver in two stages: whether the client device can be opened, then what the
// driver says about itself through the version ioctl. The second check takes the first one's
// result and runs only if that passed. Each check opens the device for itself and closes it on
// return, so no descriptor is shared between them. Failures are sorted by cause, since a missing
// node, a refused open and a lacking capability each call for a different remedy.
constexpr const char kClientDevice[] = "/dev/tee0";

// Returns an owner that may be invalid: callers test valid() first and then read the errno that
// open left.
norv::UniqueFd openClientDevice()
{
    return norv::UniqueFd(open(kClientDevice, O_RDWR | O_CLOEXEC));
}

// Lists the names of the known bits that are set, in table order: GP and REG_MEM together give
// "GP, REG_MEM", and 0 gives "none". A set bit outside the table adds no name, which is why the
// caller prints the hexadecimal value as well.
std::string capabilityNames(uint32_t caps)
{
    const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{norv::kTeeGenCapGp, "GP"},
                 {norv::kTeeGenCapPrivileged, "PRIVILEGED"},
                 {norv::kTeeGenCapRegMem, "REG_MEM"},
                 {norv::kTeeGenCapMemrefNull, "MEMREF_NULL"}};
    std::string text;
    for (const auto &n : names) {
        if ((caps & n.bit) != 0)
            text += (text.empty() ? "" : ", ") + std::string(n.name);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

CheckResult checkTeeDevices(const TeePlatform &platform)
{
    const char id[] = "tee-device";
    struct stat st;
    // Looking at the node before opening it separates a missing device from one that exists but
    // cannot be opened. The cases inside go from the most specific evidence to the least: the
    // kernel already has the device, then the machine is of the wrong kind, and last the driver or
    // firmware is absent.
    if (stat(kClientDevice, &st) != 0) {
        const std::string missing = std::string(kClientDevice) + " is missing (" + strerror(errno) + ")";
        if (platform.described)
            return failed(id, missing + ", though the kernel has tee0 (" + platform.text() + ")",
                          remedyFor(platform,
                                    "the device node was not made: mount devtmpfs on /dev, or have udev make it "
                                    "(udevadm trigger --subsystem-match=tee)",
                                    kSimulatedBoardRemedy));
        if (!machineRunsOpTee())
            return failed(id, missing + ": this is an " + machineName() + " machine, on which OP-TEE does not run",
                          std::string("run check on the board; on this machine, the source tree's tools/setup/run-check.sh "
                                      "runs it on the simulated board"));
        return failed(id, missing,
                      "load OP-TEE's kernel driver (CONFIG_OPTEE, module optee) and check that the firmware runs "
                      "OP-TEE (dmesg | grep -i optee)");
    }
    // The open is the real test of access: stat succeeds on a node that this user has no
    // permission to read or write.
    const norv::UniqueFd device = openClientDevice();
    if (!device.valid()) {
        // Kept because the calls that build the message may change errno before strerror reads it.
        const int error = errno;
        // These two codes mean the node's permissions stand in the way, so the remedy concerns
        // access; other errors point to the driver instead.
        if (error == EACCES || error == EPERM) {
            const std::string node = describeNode(kClientDevice);
            return failed(id,
                          std::string("this user (uid ") + std::to_string(geteuid()) + ") may not open " + node +
                              ": " + strerror(error),
                          accessRemedy(kClientDevice, kTeeUdevAdvice));
        }
        return failed(id, std::string("cannot open ") + kClientDevice + ": " + strerror(error),
                      remedyFor(platform, "check the TEE driver's messages (dmesg | grep -i optee)",
                                kSimulatedBoardRemedy));
    }
    return passed(id, std::string(kClientDevice) + " exists and this user opens it");
}

CheckResult checkTeeDriver(const CheckResult &devices, const TeePlatform &platform)
{
    const char id[] = "tee-driver";
    // A skipped device check stops this one too, as only a pass shows that the device opens.
    if (devices.verdict != Verdict::kPass)
        return skipped(id, std::string("needs ") + kClientDevice + " (tee-device above)");
    const norv::UniqueFd device = openClientDevice();
    norv::TeeVersionData version;
    memset(&version, 0, sizeof(version));
    // The short circuit keeps the ioctl off an invalid descriptor, and errno then belongs to
    // whichever call failed, the open or the ioctl.
    if (!device.valid() || ioctl(device.get(), norv::kTeeIocVersion, &version) != 0)
        return failed(id, std::string("TEE_IOC_VERSION on ") + kClientDevice + " failed: " + strerror(errno),
                      "this is no TEE driver of Linux's TEE subsystem: check the kernel");
    // Built before the verdicts so that each later message, pass or fail, shows the same
    // capabilities. %x writes at most eight digits for a 32-bit value, so the buffer has room to
    // spare.
    const std::string caps = "gen_caps 0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", version.gen_caps);
        return std::string(hex);
    }() + " (" + capabilityNames(version.gen_caps) + ")";
    // The implementation is tested before its capabilities, because the remedies further down
    // speak of OP-TEE's own driver and configuration.
    if (version.impl_id != norv::kTeeImplIdOptee)
        return failed(id, "the TEE is not OP-TEE (impl_id " + std::to_string(version.impl_id) + "), " + caps,
                      "the secure video trusted application runs on OP-TEE: boot a firmware with OP-TEE OS");
    if ((version.gen_caps & norv::kTeeGenCapGp) == 0)
        return failed(id, "OP-TEE without the GlobalPlatform client interface, " + caps,
                      "libteec needs TEE_GEN_CAP_GP: check the OP-TEE driver");
    // The separator belongs to the platform text, so an unknown platform leaves no stray comma in
    // the messages.
    const std::string which = platform.text().empty() ? "" : ", " + platform.text();
    if ((version.gen_caps & norv::kTeeGenCapRegMem) == 0)
        return failed(id, "OP-TEE, " + caps + which + ": no REG_MEM, so the TEE cannot register memory in place",
                      remedyFor(platform,
                                "enable dynamic shared memory in OP-TEE OS (CFG_CORE_DYN_SHM=y) and its description "
                                "in the device tree; without it libteec copies every temporary reference (the "
                                "firmware image, each bitstream) through the driver's own memory",
                                "the simulated TEE driver was told to leave REG_MEM out (NORV_SIM_TEE_GEN_CAPS in "
                                "the environment): unset it"));
    // Lacking this capability is only noted in the passing text, unlike GP and REG_MEM, whose
    // absence fails the check.
    const std::string memrefNull = (version.gen_caps & norv::kTeeGenCapMemrefNull) != 0
                                       ? ""
                                       : "; no MEMREF_NULL (this library passes no null memory references)";
    return passed(id, "OP-TEE, " + caps + which + memrefNull);
}

}  // namespace bringup
