// SPDX-License-Identifier: BSD-2-Clause
// Command 0: decrypt a firmware image into the secure firmware buffer and
// report where it lies in the descriptor.
#include <cstring>
#include <vector>

#include "../aes_ctr.h"
#include "../fw_image.h"
#include "../keys.h"
#include "command_controls.h"
#include "secure_buffer.h"
#include "secure_video_ta.h"

namespace norv_sim_tee::ta {
namespace {

constexpr size_t kDescSize = 96;
constexpr uint64_t kFwBufferSize = 0x400000;
constexpr size_t kL2pagesOffset = 80;
constexpr size_t kMajorOffset = 88;
constexpr size_t kMinorOffset = 92;
constexpr uint64_t kPageSize = 4096;

}  // namespace

TEEC_Result load_fw(TaParams &params) {
    TaParam &image = params[0];
    TaParam &secure = params[1];
    TaParam &desc = params[2];
    if (desc.size != kDescSize || secure.size != kFwBufferSize) return TEEC_ERROR_BAD_PARAMETERS;

    FwImage fw;
    if (!parse_fw_image(image.tmp.data(), image.size, &fw) || fw.payload_len > secure.size)
        return TEEC_ERROR_BAD_FORMAT;

    std::vector<uint8_t> plain(fw.payload_len);
    if (!aes128_ctr(keys::firmware(), fw.iv, fw.payload, fw.payload_len, plain.data()) ||
        !write_buffer(*secure.reg, secure.offset, plain.data(), plain.size()))
        return TEEC_ERROR_GENERIC;
    secure.size = fw.payload_len;

    // l2pages: the number of 4 KiB pages that the firmware occupies.
    const uint64_t l2pages = (fw.payload_len + kPageSize - 1) / kPageSize;
    const uint32_t major = fw.major;
    const uint32_t minor = fw.minor;
    std::memcpy(&desc.tmp[kL2pagesOffset], &l2pages, sizeof l2pages);
    std::memcpy(&desc.tmp[kMajorOffset], &major, sizeof major);
    std::memcpy(&desc.tmp[kMinorOffset], &minor, sizeof minor);
    rewrite_fw_desc_fd(desc.tmp);
    return TEEC_SUCCESS;
}

}  // namespace norv_sim_tee::ta
