// SPDX-License-Identifier: BSD-2-Clause
#include "secure_video_ta.h"

#include <cstring>

#include "command_controls.h"
#include "tee_uapi.h"

namespace norv_sim_tee::ta {
namespace {

// The trusted application's own identity, written out independently of the
// library's NORV_SECVID_TA_UUID on purpose: the simulator is the oracle.
constexpr TEEC_UUID kUuid = {0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};

TEEC_Result init_vpu_hw(TaParams &) { return TEEC_SUCCESS; }

constexpr uint32_t kMemIn = norv::kTeeParamAttrMemrefInput;
constexpr uint32_t kMemOut = norv::kTeeParamAttrMemrefOutput;
constexpr uint32_t kValOut = norv::kTeeParamAttrValueOutput;

constexpr uint32_t types(uint32_t p0, uint32_t p1, uint32_t p2) { return p0 | p1 << 4 | p2 << 8; }

struct Command {
    uint32_t id;
    uint32_t param_types;  // the kernel's attribute nibbles, parameter 0 lowest
    uint32_t dmabufs;      // bit i: memref i must lie in a registered DMA-BUF, else in ordinary memory
    TEEC_Result (*run)(TaParams &);
};

constexpr Command kCommands[] = {
    {0, types(kMemIn, kMemOut, kMemOut), 1u << 1, load_fw},
    {1, types(kMemIn, kMemOut, kValOut), 1u << 1, decrypt_bitstream},
    {2, 0, 0, init_vpu_hw},
    {3, types(kMemIn, kMemOut, kValOut), 1u << 0, dump_data},
};

// A memref must be backed where the command expects it: a secure buffer in
// a registered DMA-BUF, a plain one in ordinary shared memory, and never
// missing.
bool memory_as_expected(const Command &c, const TaParams &params) {
    for (int i = 0; i < kTaParamCount; ++i) {
        const TaParam &p = params[i];
        if (!norv::tee_param_is_memref(p.attr)) continue;
        if ((p.null_buffer && p.size != 0) || (p.reg != nullptr) != (((c.dmabufs >> i) & 1u) != 0)) return false;
    }
    return true;
}

bool same_uuid(const TEEC_UUID &a, const TEEC_UUID &b) {
    return a.timeLow == b.timeLow && a.timeMid == b.timeMid && a.timeHiAndVersion == b.timeHiAndVersion &&
           std::memcmp(a.clockSeqAndNode, b.clockSeqAndNode, sizeof a.clockSeqAndNode) == 0;
}

}  // namespace

TEEC_Result open_session(const TEEC_UUID &uuid, uint32_t login, uint32_t param_types, uint32_t *origin) {
    if (!same_uuid(uuid, kUuid)) {
        *origin = TEEC_ORIGIN_TEE;
        return TEEC_ERROR_ITEM_NOT_FOUND;
    }
    // The TEE enforces the application's login policy before it is entered.
    if (login != TEEC_LOGIN_PUBLIC) {
        *origin = TEEC_ORIGIN_TEE;
        return TEEC_ERROR_ACCESS_DENIED;
    }
    *origin = TEEC_ORIGIN_TRUSTED_APP;
    return param_types == 0 ? TEEC_SUCCESS : TEEC_ERROR_BAD_PARAMETERS;
}

// Like a real application this one sees temporary, partial and whole
// references folded into plain memrefs; a client that sends the wrong kind
// of reference is caught by where the memory lies.
TEEC_Result invoke(uint32_t cmd, TaParams &params) {
    for (const Command &c : kCommands) {
        if (c.id != cmd) continue;
        if (attr_nibbles(params) != c.param_types || !memory_as_expected(c, params)) return TEEC_ERROR_BAD_PARAMETERS;
        wait_at_gate(cmd);
        return c.run(params);
    }
    return TEEC_ERROR_BAD_PARAMETERS;
}

}  // namespace norv_sim_tee::ta
