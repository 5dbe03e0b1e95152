// SPDX-License-Identifier: BSD-2-Clause
// Encrypts a file as protected content for the simulated TEE's decrypt
// command: a random 16-byte IV, then AES-128-CTR under the content key.
//   norv_sim_encrypt in out
//   norv_sim_encrypt --version
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include "keys.h"  // ta/keys.h: the trusted application's content key
}

// Reads the whole input into memory, encrypts it in one pass and writes the IV followed by the
// ciphertext. The exit status is 2 for wrong usage and 1 when opening the input, encrypting or
// writing fails. The output file is opened, and so truncated, only after encryption has succeeded.
int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norv_sim_encrypt (norv_secvid) %s\n", NORV_SIM_VERSION);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: norv_sim_encrypt in out\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "norv_sim_encrypt: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<unsigned char> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t *key = norv_ta_content_key;
    // CTR adds no padding, so the ciphertext is as long as the input: 100 bytes in give 116 out.
    std::vector<unsigned char> out(16 + plain.size());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    int tail = 0;
    // The order matters: the random IV must be in the first 16 bytes of out before the init call
    // reads it from there.
    if (RAND_bytes(out.data(), 16) != 1 || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + 16, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + 16 + n, &tail) != 1) {
        std::fprintf(stderr, "norv_sim_encrypt: encryption failed\n");
        return 1;
    }
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    // The flush brings out write errors that would otherwise surface only in the destructor, where
    // they would go unnoticed.
    if (!o.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size())) ||
        !o.flush()) {
        std::fprintf(stderr, "norv_sim_encrypt: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
