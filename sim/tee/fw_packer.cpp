// SPDX-License-Identifier: BSD-2-Clause
#include "fw_packer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>
#include <memory>

extern "C" {
#include "fw_image.h"  // ta/fw_image.h
#include "keys.h"
}

namespace {

// The packer's counter block (ASCII "norv-sim-fw-iv!!"); images carry their
// IV, so the trusted application accepts any.
constexpr uint8_t kPackIv[NORV_TA_AES_IV_SIZE] = {0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d,
                                                  0x2d, 0x66, 0x77, 0x2d, 0x69, 0x76, 0x21, 0x21};

// Writes byte by byte, so the image is little-endian whatever the host's byte order, and p needs
// no alignment: 0x0102 becomes 02 01.
void put_le16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Same order for four bytes, lowest first: 0x00012345 becomes 45 23 01 00.
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// AES-128-CTR turns len bytes into exactly len bytes without padding, so out needs no spare room
// and no final call follows. EVP takes lengths as int, hence the INT_MAX bound before the cast.
bool encrypt(const uint8_t *plain, size_t len, uint8_t *out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    return ctx && len <= static_cast<size_t>(INT_MAX) &&
           EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, norv_ta_firmware_key, kPackIv) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &n, plain, static_cast<int>(len)) == 1 && static_cast<size_t>(n) == len;
}

// HMAC-SHA256 of the header's first bytes, then the plaintext.
bool mac(const uint8_t *header, const uint8_t *plain, size_t len, uint8_t out[NORV_TA_FW_MAC_SIZE]) {
    // The one-shot HMAC() takes a single buffer, so header and plaintext are joined first.
    std::unique_ptr<uint8_t[]> text(new uint8_t[NORV_TA_FW_MAC_OFFSET + len]);
    std::memcpy(text.get(), header, NORV_TA_FW_MAC_OFFSET);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (len != 0) std::memcpy(text.get() + NORV_TA_FW_MAC_OFFSET, plain, len);
    unsigned int n = 0;
    return HMAC(EVP_sha256(), norv_ta_firmware_mac_key, sizeof norv_ta_firmware_mac_key, text.get(),
                NORV_TA_FW_MAC_OFFSET + len, out, &n) != nullptr &&
           n == NORV_TA_FW_MAC_SIZE;
}

}  // namespace

extern "C" size_t norv_sim_fw_image_size(size_t plain_len) { return NORV_TA_FW_HEADER_SIZE + plain_len; }

extern "C" size_t norv_sim_fw_pack(const void *plain, size_t plain_len, uint16_t major, uint16_t minor, void *out,
                                   size_t out_cap) {
    // A null payload is accepted only when its length is 0, and the length must fit the header's
    // 32-bit field.
    if (out == nullptr || (plain == nullptr && plain_len != 0) || plain_len > UINT32_MAX) return 0;
    const size_t total = norv_sim_fw_image_size(plain_len);
    // Checked before the first write, so a buffer that is too small stays untouched.
    if (out_cap < total) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(plain);
    uint8_t *img = static_cast<uint8_t *>(out);
    // Header bytes that no field below fills stay zero, so equal inputs give equal images.
    std::memset(img, 0, NORV_TA_FW_HEADER_SIZE);
    std::memcpy(img, NORV_TA_FW_MAGIC, 4);
    put_le16(img + NORV_TA_FW_MAJOR_OFFSET, major);
    put_le16(img + NORV_TA_FW_MINOR_OFFSET, minor);
    put_le32(img + NORV_TA_FW_PAYLOAD_LEN_OFFSET, static_cast<uint32_t>(plain_len));
    std::memcpy(img + NORV_TA_FW_IV_OFFSET, kPackIv, sizeof kPackIv);
    // The fields must all be in place by now, because the MAC covers the header up to its own
    // offset. A failure here returns 0 with the header already written to out.
    if (!mac(img, p, plain_len, img + NORV_TA_FW_MAC_OFFSET) ||
        !encrypt(p, plain_len, img + NORV_TA_FW_HEADER_SIZE))
        return 0;
    return total;
}
