// SPDX-License-Identifier: BSD-2-Clause
// A firmware image as the simulated trusted application accepts it, packed
// and installed under the sandbox's /lib/firmware.
#include "norv_sim_firmware_image.h"

#include <cerrno>
#include <vector>

#include "norv_sim_platform.h"
#include "norv_sim_tee.h"

extern "C" int norv_sim_firmware_install_image(const char *name, const void *payload, size_t len, uint16_t major,
                                               uint16_t minor) {
    std::vector<uint8_t> image(norv_sim_fw_image_size(len));
    if (norv_sim_fw_pack(payload, len, major, minor, image.data(), image.size()) != image.size()) {
        errno = EINVAL;
        return -1;
    }
    return norv_sim_firmware_install(name, image.data(), image.size());
}
