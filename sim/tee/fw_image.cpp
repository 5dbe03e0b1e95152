// SPDX-License-Identifier: BSD-2-Clause
#include "fw_image.h"

#include <cstring>

#include "aes_ctr.h"
#include "keys.h"
#include "norv_sim_tee.h"

namespace norv_sim_tee {
namespace {

// The packer's counter block (ASCII "norv-sim-fw-iv!!"); images carry their
// IV, so the trusted application accepts any.
constexpr uint8_t kPackIv[kAesIvSize] = {0x6e, 0x6f, 0x72, 0x76, 0x2d, 0x73, 0x69, 0x6d,
                                         0x2d, 0x66, 0x77, 0x2d, 0x69, 0x76, 0x21, 0x21};

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift; a promoted int would overflow its sign bit
// for a top byte of 0x80 or more.
uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put_le16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t *p, uint32_t v) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool parse_fw_image(const uint8_t *data, size_t len, FwImage *out) {
    // Must come first: the reads at fixed offsets below stay inside the header, and len -
    // kFwHeaderSize cannot wrap.
    if (data == nullptr || len < kFwHeaderSize) return false;
    if (std::memcmp(data, kFwMagic, sizeof kFwMagic) != 0) return false;
    if (get_le32(data + 12) != 0) return false;
    const uint32_t payload_len = get_le32(data + 8);
    // The declared length has to match what follows the header exactly, so a 48-byte image must
    // declare 16; truncated and trailing bytes are both refused.
    if (payload_len == 0 || len - kFwHeaderSize != payload_len) return false;
    // Written only after every check, so a refused image leaves `out` untouched. iv and payload
    // point into `data`, which must outlive them.
    out->major = get_le16(data + 4);
    out->minor = get_le16(data + 6);
    out->iv = data + 16;
    out->payload = data + kFwHeaderSize;
    out->payload_len = payload_len;
    return true;
}

}  // namespace norv_sim_tee

extern "C" size_t norv_sim_fw_image_size(size_t plain_len) { return norv_sim_tee::kFwHeaderSize + plain_len; }

extern "C" size_t norv_sim_fw_pack(const void *plain, size_t plain_len, uint16_t major, uint16_t minor, void *out,
                                   size_t out_cap) {
    using namespace norv_sim_tee;
    // The header's length field has 32 bits, so a larger size is refused before the cast below
    // could truncate it.
    if (out == nullptr || (plain == nullptr && plain_len != 0) || plain_len > UINT32_MAX) return 0;
    const size_t total = norv_sim_fw_image_size(plain_len);
    if (out_cap < total) return 0;
    uint8_t *img = static_cast<uint8_t *>(out);
    std::memcpy(img, kFwMagic, sizeof kFwMagic);
    put_le16(img + 4, major);
    put_le16(img + 6, minor);
    put_le32(img + 8, static_cast<uint32_t>(plain_len));
    put_le32(img + 12, 0);
    std::memcpy(img + 16, kPackIv, sizeof kPackIv);
    // Encrypts straight into `out` behind the header; on failure the header bytes are already
    // written although 0 is returned.
    if (!aes128_ctr(keys::firmware(), kPackIv, static_cast<const uint8_t *>(plain), plain_len, img + kFwHeaderSize))
        return 0;
    return total;
}
