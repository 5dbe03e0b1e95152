#include "secure_video_ta.h"

#include <cstring>

#include "command_controls.h"

namespace norv_sim_tee::ta {
namespace {

constexpr TEEC_UUID kUuid = {0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};

TEEC_Result init_vpu_hw(TaParams &) { return TEEC_SUCCESS; }

struct Command {
    uint32_t id;
    uint32_t param_types;
    TEEC_Result (*run)(TaParams &);
};

constexpr Command kCommands[] = {
    {0, TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE),
     load_fw},
    {1, TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE),
     decrypt_bitstream},
    {2, TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE), init_vpu_hw},
    {3, TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE),
     dump_data},
};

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

// A real application sees partial and whole references folded into plain
// memrefs; this one checks the client's own types, so that a client that
// sends the wrong kind of reference is caught too.
TEEC_Result invoke(uint32_t cmd, uint32_t param_types, TaParams &params) {
    for (const Command &c : kCommands) {
        if (c.id != cmd) continue;
        if (param_types != c.param_types) return TEEC_ERROR_BAD_PARAMETERS;
        wait_at_gate(cmd);
        return c.run(params);
    }
    return TEEC_ERROR_BAD_PARAMETERS;
}

}  // namespace norv_sim_tee::ta
