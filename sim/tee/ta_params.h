/* SPDX-License-Identifier: BSD-2-Clause */
// What the trusted application sees of an operation: the kernel's parameter
// types (MEMREF_INPUT/OUTPUT/INOUT and VALUE_*), never the client's
// temporary, partial or whole kinds. Filled by the simulated libteec and by
// the simulated TEE driver alike.
#ifndef NORV_SIM_TEE_TA_TA_PARAMS_H
#define NORV_SIM_TEE_TA_TA_PARAMS_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "../sim_state.h"

namespace norv_sim_tee {

struct TaParam {
    uint64_t attr = 0;  // norv::kTeeParamAttr* (common/tee_uapi.h)
    uint32_t a = 0;     // value parameters
    uint32_t b = 0;
    // A memref on ordinary shared memory: a copy of the referenced bytes,
    // written back to the client's memory after the call.
    std::vector<uint8_t> tmp;
    // A memref on a registered DMA-BUF: the registration and the range.
    std::shared_ptr<const Registration> reg;
    // A memref on registered or allocated memory, held for the call; its
    // bytes travel in `tmp`, like those of a temporary reference.
    std::shared_ptr<const Registration> memory;
    bool null_buffer = false;  // a memref that names no memory
    uint64_t offset = 0;
    uint64_t size = 0;  // in: the reference's size; out: the answer
};
constexpr int kTaParamCount = 4;
using TaParams = std::array<TaParam, kTaParamCount>;

// Packs the four attributes as nibbles, parameter 0 lowest, for tables
// and traces.
uint32_t attr_nibbles(const TaParams &params);

}  // namespace norv_sim_tee

#endif
