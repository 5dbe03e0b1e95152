// SPDX-License-Identifier: BSD-2-Clause
#include "aes_ctr.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace norv_sim_tee {

// Runs the whole buffer through one libcrypto context, which is freed on each way out. Key and
// counter block are set once, then the loop passes on pieces that fit an int; a length of 0 skips
// it. After a failure, out may already be partly written.
bool aes128_ctr(const uint8_t key[kAesKeySize], const uint8_t iv[kAesIvSize], const uint8_t *in, size_t len,
                uint8_t *out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, iv) != 1) return false;
    // EVP takes int lengths; CTR keeps its counter across updates.
    constexpr size_t kChunk = static_cast<size_t>(INT_MAX) & ~static_cast<size_t>(15);
    size_t done = 0;
    while (done < len) {
        // At most 2147483632 bytes, the largest multiple of 16 within INT_MAX.
        const size_t n = len - done < kChunk ? len - done : kChunk;
        int outl = 0;
        if (EVP_EncryptUpdate(ctx.get(), out + done, &outl, in + done, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(outl) != n)
            return false;
        done += n;
    }
    // CTR has no padding, so the final call should yield nothing.
    int tail = 0;
    uint8_t scratch[16];
    return EVP_EncryptFinal_ex(ctx.get(), scratch, &tail) == 1 && tail == 0;
}

}  // namespace norv_sim_tee
