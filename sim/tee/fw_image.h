/* SPDX-License-Identifier: BSD-2-Clause */
// The simulator's firmware image format (sim/tee/README.md):
//
//   offset size  field
//   0      4     magic "NSFW"
//   4      2     major version, little-endian
//   6      2     minor version, little-endian
//   8      4     payload length in bytes, little-endian, at least 1
//   12     4     reserved, zero
//   16     16    IV: initial AES-128-CTR counter block
//   32     n     payload, AES-128-CTR under the firmware key
//
// The image ends exactly with the payload.
#ifndef NORV_SIM_TEE_FW_IMAGE_H
#define NORV_SIM_TEE_FW_IMAGE_H

#include <cstddef>
#include <cstdint>

namespace norv_sim_tee {

constexpr size_t kFwHeaderSize = 32;
constexpr uint8_t kFwMagic[4] = {'N', 'S', 'F', 'W'};

struct FwImage {
    uint16_t major = 0;
    uint16_t minor = 0;
    const uint8_t *iv = nullptr;
    const uint8_t *payload = nullptr;  // ciphertext
    size_t payload_len = 0;
};

// False for anything but a whole, well-formed image.
bool parse_fw_image(const uint8_t *data, size_t len, FwImage *out);

}  // namespace norv_sim_tee

#endif
