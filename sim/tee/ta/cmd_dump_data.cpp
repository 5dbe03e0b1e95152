// SPDX-License-Identifier: BSD-2-Clause
// Command 3: copy the start of a protected frame buffer out to the caller.
#include "../sim_state.h"
#include "secure_buffer.h"
#include "secure_video_ta.h"

namespace norv_sim_tee::ta {

TEEC_Result dump_data(TaParams &params) {
    TaParam &frame = params[0];
    TaParam &dst = params[1];
    TaParam &count = params[2];
    // Only frames that the secure side owns are dumped through it.
    if (!frame.reg->is_protected) return TEEC_ERROR_SECURITY;
    const uint64_t n = frame.size;
    if (dst.size < n) {
        dst.size = n;
        return TEEC_ERROR_SHORT_BUFFER;
    }
    if (n != 0 && !read_buffer(*frame.reg, frame.offset, dst.tmp.data(), n)) return TEEC_ERROR_GENERIC;
    dst.size = n;
    count.a = static_cast<uint32_t>(n);
    take_forced_value_a(&count.a);
    return TEEC_SUCCESS;
}

}  // namespace norv_sim_tee::ta
