// SPDX-License-Identifier: BSD-2-Clause
#include "keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norv_sim_tee::keys {
namespace {

// ASCII "norv-sim-fw-key!" and "norv-sim-content".
uint8_t g_firmware[kAesKeySize] = {0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d,
                                   0x2d, 0x66, 0x77, 0x2d, 0x6b, 0x65, 0x79, 0x21};
uint8_t g_content[kAesKeySize] = {0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d,
                                  0x2d, 0x63, 0x6f, 0x6e, 0x74, 0x65, 0x6e, 0x74};

// Returns 0 to 15, or -1 for a character that is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unset variable keeps the default silently, a malformed one keeps it with a message. This
// relies on parse_hex leaving the key alone when it fails.
void override_from(const char *var, uint8_t key[kAesKeySize]) {
    const char *text = std::getenv(var);
    if (text == nullptr) return;
    if (!parse_hex(text, key))
        std::fprintf(stderr, "norv_sim_tee: %s must be 32 hex digits; keeping the default key\n", var);
}

}  // namespace

const uint8_t *firmware() { return g_firmware; }
const uint8_t *content() { return g_content; }

bool parse_hex(const char *text, uint8_t key[kAesKeySize]) {
    // The exact length keeps index 2 * i + 1 within the text for every i below.
    if (text == nullptr || std::strlen(text) != 2 * kAesKeySize) return false;
    // Decoded into a local first, so a bad digit halfway through cannot leave a key that is part
    // old and part new.
    uint8_t out[kAesKeySize];
    for (size_t i = 0; i < kAesKeySize; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high nibble: "a5" gives 10 << 4 | 5 = 0xa5.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(key, out, kAesKeySize);
    return true;
}

void load_from_environment() {
    override_from("NORV_SIM_TEE_FW_KEY", g_firmware);
    override_from("NORV_SIM_TEE_CONTENT_KEY", g_content);
}

}  // namespace norv_sim_tee::keys
