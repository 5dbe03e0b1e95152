/* SPDX-License-Identifier: BSD-2-Clause */
// AES-128-CTR through libcrypto: the only cipher the simulated trusted
// application uses (firmware images and protected content alike).
#ifndef NORV_SIM_TEE_AES_CTR_H
#define NORV_SIM_TEE_AES_CTR_H

#include <cstddef>
#include <cstdint>

namespace norv_sim_tee {

constexpr size_t kAesKeySize = 16;
constexpr size_t kAesIvSize = 16;

// CTR mode is its own inverse, so this both encrypts and decrypts. `iv` is the
// initial 128-bit counter block (big-endian increment, as `openssl enc`).
// `out` may equal `in`. Returns false only when libcrypto fails.
bool aes128_ctr(const uint8_t key[kAesKeySize], const uint8_t iv[kAesIvSize], const uint8_t *in, size_t len,
                uint8_t *out);

}  // namespace norv_sim_tee

#endif
