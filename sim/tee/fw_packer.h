/* SPDX-License-Identifier: BSD-2-Clause */
// The packer of firmware images for the trusted application (the format is
// the TA's: ta/fw_image.h): norv_sim_fw_pack() and norv_sim_fw_image_size()
// of norv_sim_tee.h, on libcrypto, under the TA's own keys (ta/keys.c).
#ifndef NORV_SIM_TEE_FW_PACKER_H
#define NORV_SIM_TEE_FW_PACKER_H

#include <cstddef>
#include <cstdint>

extern "C" {
size_t norv_sim_fw_pack(const void *plain, size_t plain_len, uint16_t major, uint16_t minor, void *out,
                        size_t out_cap);
size_t norv_sim_fw_image_size(size_t plain_len);
}

#endif
