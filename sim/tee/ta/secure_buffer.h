/* SPDX-License-Identifier: BSD-2-Clause */
// The trusted application's access to registered buffers, protected ones
// included, through the registration's own descriptor.
#ifndef NORV_SIM_TEE_TA_SECURE_BUFFER_H
#define NORV_SIM_TEE_TA_SECURE_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "../sim_state.h"

namespace norv_sim_tee::ta {

bool write_buffer(const Registration &reg, uint64_t offset, const uint8_t *data, size_t len);
bool read_buffer(const Registration &reg, uint64_t offset, uint8_t *data, size_t len);

}  // namespace norv_sim_tee::ta

#endif
