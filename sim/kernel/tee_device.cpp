// SPDX-License-Identifier: BSD-2-Clause
// Writing simulated TEE device nodes (norv_sim_tee_device.h).
#include "norv_sim_tee_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_util.h"
#include "tee_device_file.h"
#include "unique_fd.h"

extern "C" int norv_sim_tee_device_create(const char *path, uint32_t gen_caps) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char text[norv_sim::kTeeDeviceFileMax];
    const size_t len = norv_sim::tee_device_format(gen_caps, text, sizeof text);
    norv::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return -1;
    // Any user of the sandbox may open it (a board gives it to group tee).
    if (fchmod(fd.get(), 0666) != 0) return -1;
    if (write(fd.get(), text, len) != static_cast<ssize_t>(len)) return -1;
    return 0;
}

extern "C" int norv_sim_tee_devices_create_default(void) {
    if (norv_sim_tee_device_create(NORV_SIM_TEE_DEVICE, NORV_SIM_TEE_DEFAULT_CAPS) != 0) return -1;
    return norv_sim_tee_device_create(NORV_SIM_TEE_PRIV_DEVICE, NORV_SIM_TEE_CAP_GP | NORV_SIM_TEE_CAP_PRIVILEGED);
}

namespace {

constexpr char kPlatformDevice[] = "/sys/devices/platform/norv-sim-tee";

bool link_at(const std::string &target, const std::string &path) {
    unlink(path.c_str());
    return symlink(target.c_str(), path.c_str()) == 0;
}

// One class device: its folder below the platform device, /sys/class/tee's link to it.
bool describe_device(const char *name, int minor) {
    const std::string dir = std::string(kPlatformDevice) + "/tee/" + name;
    const std::string dev = "247:" + std::to_string(minor) + "\n";
    const std::string uevent = "MAJOR=247\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name + "\n";
    return norv_sim::make_dirs(dir) && norv_sim::write_file(dir + "/dev", dev.data(), dev.size(), 0444) &&
           norv_sim::write_file(dir + "/uevent", uevent.data(), uevent.size()) &&
           link_at("../../../norv-sim-tee", dir + "/device") &&
           link_at("../../../../../class/tee", dir + "/subsystem") &&
           link_at(std::string("../../devices/platform/norv-sim-tee/tee/") + name,
                   std::string("/sys/class/tee/") + name);
}

}  // namespace

extern "C" int norv_sim_tee_sysfs_create(void) {
    const std::string driver = std::string("/sys/bus/platform/drivers/") + NORV_SIM_TEE_DRIVER;
    if (!norv_sim::make_dirs(kPlatformDevice) || !norv_sim::make_dirs("/sys/class/tee") ||
        !norv_sim::make_dirs(driver))
        return -1;
    if (!link_at(std::string("../../../bus/platform/drivers/") + NORV_SIM_TEE_DRIVER,
                 std::string(kPlatformDevice) + "/driver") ||
        !link_at("../../../../devices/platform/norv-sim-tee", driver + "/norv-sim-tee"))
        return -1;
    return describe_device("tee0", 0) && describe_device("teepriv0", 16) ? 0 : -1;
}
