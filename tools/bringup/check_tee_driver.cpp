// SPDX-License-Identifier: BSD-2-Clause
// Checks of the kernel's TEE driver through its own interface (Linux include/uapi/linux/tee.h).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "heaps.h"
#include "norv_secvid_ca.h"
#include "tee_result.h"
#include "tee_uapi.h"
#include "unique_fd.h"

namespace bringup {

namespace {

// Tests the kernel's TEE interface in three steps that build on each other. First the device nodes
// must exist and open, then the driver must report OP-TEE with the needed capabilities, and last
// one page of a protected heap must register by descriptor. The second and third steps take the
// device result and skip unless it passed, so one missing device gives one failure. Each step
// opens the client device anew and shares no descriptor with the others.
constexpr const char kClientDevice[] = "/dev/tee0";
constexpr const char kSupplicantDevice[] = "/dev/teepriv0";

// The caller owns the descriptor. On failure the result is not valid and errno still tells why, so
// read it before making other calls.
norv::UniqueFd openClientDevice()
{
    return norv::UniqueFd(open(kClientDevice, O_RDWR | O_CLOEXEC));
}

// Lists the known bits in table order: GP and REG_MEM set give "GP, REG_MEM". Bits without a name
// are left out, so callers print the hex value too.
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

CheckResult checkTeeDevices()
{
    const char id[] = "tee-device";
    struct stat st;
    if (stat(kClientDevice, &st) != 0)
        return failed(id, std::string(kClientDevice) + " is missing (" + strerror(errno) + ")",
                      "load OP-TEE's kernel driver (CONFIG_OPTEE, module optee) and check that the firmware runs "
                      "OP-TEE (dmesg | grep -i optee)");
    // Only noted here and reported after the open below, so that a permission problem on the
    // client device is named first.
    const bool supplicantDevice = stat(kSupplicantDevice, &st) == 0;
    const norv::UniqueFd device = openClientDevice();
    if (!device.valid()) {
        // Saved at once, because groupOf and the string building below may change errno.
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            const std::string group = groupOf(kClientDevice);
            // The remedy depends on the user: joining the device's group helps an ordinary user,
            // but root is not held back by group membership, so there the mode and the security
            // module are named.
            return failed(id,
                          std::string("this user (uid ") + std::to_string(geteuid()) + ") may not open " +
                              kClientDevice + " (group " + group + "): " + strerror(error),
                          geteuid() == 0 ? std::string("root is refused: check the device's mode (ls -l ") +
                                               kClientDevice + ") and the security module's rules"
                                         : "add the user to group " + group + " (usermod -aG " + group +
                                               " <user>, then log in again) or run as root");
        }
        return failed(id, std::string("cannot open ") + kClientDevice + ": " + strerror(error),
                      "check the TEE driver's messages (dmesg | grep -i optee)");
    }
    if (!supplicantDevice)
        return failed(id, std::string(kClientDevice) + " opens, but " + kSupplicantDevice + " is missing",
                      "OP-TEE's driver makes it for tee-supplicant: check the driver's messages (dmesg | grep -i "
                      "optee)");
    return passed(id, std::string(kClientDevice) + " and " + kSupplicantDevice + " exist; this user opens " +
                          kClientDevice);
}

CheckResult checkTeeDriver(const CheckResult &devices)
{
    const char id[] = "tee-driver";
    // A skipped device check stops this one just as a failed one does.
    if (devices.verdict != Verdict::kPass)
        return skipped(id, std::string("needs ") + kClientDevice + " (tee-device above)");
    const norv::UniqueFd device = openClientDevice();
    norv::TeeVersionData version;
    memset(&version, 0, sizeof(version));
    if (!device.valid() || ioctl(device.get(), norv::kTeeIocVersion, &version) != 0)
        return failed(id, std::string("TEE_IOC_VERSION on ") + kClientDevice + " failed: " + strerror(errno),
                      "this is no TEE driver of Linux's TEE subsystem: check the kernel");
    // The lambda is there for the hex digits, since std::to_string writes decimal only. A 32-bit
    // value needs at most eight digits and the terminator, which fit in 16 bytes.
    const std::string caps = "gen_caps 0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", version.gen_caps);
        return std::string(hex);
    }() + " (" + capabilityNames(version.gen_caps) + ")";
    // The tests go from the general to the particular and the first that fails is reported: a
    // different TEE is named as such before its capabilities are judged.
    if (version.impl_id != norv::kTeeImplIdOptee)
        return failed(id, "the TEE is not OP-TEE (impl_id " + std::to_string(version.impl_id) + "), " + caps,
                      "the secure video trusted application runs on OP-TEE: boot a firmware with OP-TEE OS");
    if ((version.gen_caps & norv::kTeeGenCapGp) == 0)
        return failed(id, "OP-TEE without the GlobalPlatform client interface, " + caps,
                      "libteec needs TEE_GEN_CAP_GP: check the OP-TEE driver");
    if ((version.gen_caps & norv::kTeeGenCapRegMem) == 0)
        return failed(id, "OP-TEE, " + caps + ": no REG_MEM, so the TEE cannot register memory in place",
                      "enable dynamic shared memory in OP-TEE OS (CFG_CORE_DYN_SHM=y) and its description in the "
                      "device tree; without it libteec copies every temporary reference (the firmware image, each "
                      "bitstream) through the driver's own memory");
    // A missing MEMREF_NULL is just a note on a pass, unlike GP and REG_MEM, whose absence fails
    // the check.
    const std::string memrefNull = (version.gen_caps & norv::kTeeGenCapMemrefNull) != 0
                                       ? ""
                                       : "; no MEMREF_NULL (this library passes no null memory references)";
    return passed(id, "OP-TEE, " + caps + memrefNull);
}

CheckResult checkRegisterFd(const CheckResult &devices, const std::vector<CheckResult> &heaps)
{
    const char id[] = "register-fd";
    if (devices.verdict != Verdict::kPass)
        return skipped(id, std::string("needs ") + kClientDevice + " (tee-device above)");
    std::string heap;
    for (const CheckResult &r : heaps) {
        // The empty test keeps the first match. vpu_private is left out because it also passes
        // unprotected, so its pass would not prove that protected memory can be registered.
        if (heap.empty() && r.verdict == Verdict::kPass && r.id != heapCheckId(NORV_SECVID_HEAP_VPU_PRIVATE))
            heap = heapOfCheck(r.id);
    }
    if (heap.empty())
        return skipped(id, "needs a protected heap that passed (heap checks above)");

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Buffer, device and registration are destroyed in reverse order, so the registration is
    // closed before the buffer that it refers to.
    const norv::UniqueFd buffer(norv_dma_malloc_buffer(heap.c_str(), page));
    const norv::UniqueFd device = openClientDevice();
    if (!buffer.valid() || !device.valid())
        return failed(id, "cannot allocate one page from " + heap + " or open " + kClientDevice + ": " +
                              strerror(errno),
                      "see the heap and device checks above");
    norv::TeeShmRegisterFdData data;
    // Fields not set here reach the driver as zero. The id and size printed at the end are read
    // back from this same structure after the call.
    memset(&data, 0, sizeof(data));
    data.fd = buffer.get();
    // On success the ioctl returns a new descriptor that stands for the registration, and on
    // failure -1; the wrapper takes both, and closing it drops the registration.
    const norv::UniqueFd registration(ioctl(device.get(), norv::kTeeIocShmRegisterFd, &data));
    if (!registration.valid()) {
        // EINVAL and ENOTTY are the usual answers to an ioctl that a driver does not know, so they
        // get the remedy for missing support; other errors point to the driver's log.
        const int error = errno;
        return failed(id, "TEE_IOC_SHM_REGISTER_FD of one page of " + heap + " refused: " + strerror(error),
                      error == EINVAL || error == ENOTTY ? std::string(kRegisterRemedy)
                                                         : std::string("check the TEE driver's messages (dmesg)"));
    }
    // The release happens as this function returns, when the wrappers close, and so before the
    // caller can print the text.
    return passed(id, "TEE_IOC_SHM_REGISTER_FD registered one page of " + heap + " (shm id " +
                          std::to_string(data.id) + ", " + std::to_string(data.size) + " bytes) and released it");
}

}  // namespace bringup
