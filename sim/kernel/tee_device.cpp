// SPDX-License-Identifier: BSD-2-Clause
// Writing simulated TEE device nodes (norv_sim_tee_device.h).
#include "norv_sim_tee_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
