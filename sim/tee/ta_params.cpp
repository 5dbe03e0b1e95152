// SPDX-License-Identifier: BSD-2-Clause
#include "ta_params.h"

namespace norv_sim_tee {

// Keeps only each attribute's low four bits: attributes 5, 6, 0, 0 give 0x65.
uint32_t attr_nibbles(const TaParams &params) {
    uint32_t out = 0;
    for (int i = 0; i < kTaParamCount; ++i) out |= static_cast<uint32_t>(params[i].attr & 0xf) << (4 * i);
    return out;
}

}  // namespace norv_sim_tee
