// SPDX-License-Identifier: BSD-2-Clause
// Command 1: decrypt protected content (IV || AES-128-CTR ciphertext under
// the content key) into a protected buffer.
#include <vector>

#include "../aes_ctr.h"
#include "../keys.h"
#include "../sim_state.h"
#include "secure_buffer.h"
#include "secure_video_ta.h"

namespace norv_sim_tee::ta {

TEEC_Result decrypt_bitstream(TaParams &params) {
    TaParam &in = params[0];
    TaParam &out = params[1];
    TaParam &count = params[2];
    if (in.size < kAesIvSize) return TEEC_ERROR_BAD_PARAMETERS;
    // Plaintext never leaves protected memory.
    if (!out.reg->is_protected) return TEEC_ERROR_SECURITY;
    const size_t plain_len = in.size - kAesIvSize;
    if (out.size < plain_len) {
        out.size = plain_len;  // what it would take
        return TEEC_ERROR_SHORT_BUFFER;
    }
    std::vector<uint8_t> plain(plain_len);
    if (!aes128_ctr(keys::content(), in.tmp.data(), in.tmp.data() + kAesIvSize, plain_len, plain.data()) ||
        !write_buffer(*out.reg, out.offset, plain.data(), plain.size()))
        return TEEC_ERROR_GENERIC;
    out.size = plain_len;
    count.a = static_cast<uint32_t>(plain_len);
    take_forced_value_a(&count.a);
    return TEEC_SUCCESS;
}

}  // namespace norv_sim_tee::ta
