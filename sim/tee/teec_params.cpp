#include "teec_params.h"

#include <cstring>

#include "trace.h"

namespace norv_sim_tee {
namespace {

enum class Kind { None, Value, Temp, Whole, Partial, Invalid };

struct TypeInfo {
    Kind kind;
    uint32_t dir;  // TEEC_MEM_INPUT / TEEC_MEM_OUTPUT; a whole reference takes its parent's flags
};

constexpr uint32_t kIn = TEEC_MEM_INPUT;
constexpr uint32_t kOut = TEEC_MEM_OUTPUT;

constexpr TypeInfo kTypes[16] = {
    {Kind::None, 0},          {Kind::Value, kIn},         {Kind::Value, kOut},        {Kind::Value, kIn | kOut},
    {Kind::Invalid, 0},       {Kind::Temp, kIn},          {Kind::Temp, kOut},         {Kind::Temp, kIn | kOut},
    {Kind::Invalid, 0},       {Kind::Invalid, 0},         {Kind::Invalid, 0},         {Kind::Invalid, 0},
    {Kind::Whole, 0},         {Kind::Partial, kIn},       {Kind::Partial, kOut},      {Kind::Partial, kIn | kOut},
};

uint32_t type_of(const TEEC_Operation *op, int i) {
    return op == nullptr ? TEEC_NONE : TEEC_PARAM_TYPE_GET(op->paramTypes, i);
}

bool check_one(uint32_t type, const TEEC_Parameter &p) {
    const TypeInfo &info = kTypes[type];
    switch (info.kind) {
    case Kind::None:
    case Kind::Value:
        return true;
    case Kind::Temp:
        return p.tmpref.buffer != nullptr || p.tmpref.size == 0;
    case Kind::Whole:
        return p.memref.parent != nullptr;
    case Kind::Partial: {
        const TEEC_SharedMemory *parent = p.memref.parent;
        if (parent == nullptr || (parent->flags & info.dir) != info.dir) return false;
        const size_t end = p.memref.offset + p.memref.size;
        return end >= p.memref.offset && end <= parent->size;
    }
    case Kind::Invalid:
        break;
    }
    return false;
}

bool writes_back(uint32_t type, const TaParam &p) {
    const TypeInfo &info = kTypes[type];
    const uint32_t dir = info.kind == Kind::Whole && p.reg ? p.reg->flags : info.dir;
    return (dir & kOut) != 0;
}

}  // namespace

TEEC_Result check_operation(const TEEC_Operation *op) {
    if (op == nullptr) return TEEC_SUCCESS;
    // Every nibble first, so that no parameter is looked at in an operation
    // that the driver could not even encode.
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i)
        if (kTypes[type_of(op, i)].kind == Kind::Invalid) return TEEC_ERROR_BAD_PARAMETERS;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i)
        if (!check_one(type_of(op, i), op->params[i])) return TEEC_ERROR_BAD_PARAMETERS;
    return TEEC_SUCCESS;
}

TEEC_Result bind_registrations(State &s, uint32_t ctx, const char *call, uint32_t call_id,
                               const TEEC_Operation *op, TaParams *params, CallFaults *faults) {
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        TaParam &p = (*params)[i];
        p.type = type;
        const Kind kind = kTypes[type].kind;
        if (kind != Kind::Whole && kind != Kind::Partial) continue;
        const TEEC_RegisteredMemoryReference &ref = op->params[i].memref;
        const uint32_t id = ref.parent->imp.id;
        const auto it = s.shms.find(id);
        if (it == s.shms.end()) {
            faults->add(trace::format("%s=%u p%d shm=%u not live", call, call_id, i, id));
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        const std::shared_ptr<const Registration> &reg = it->second;
        if (reg->ctx != ctx) return TEEC_ERROR_BAD_PARAMETERS;
        p.offset = kind == Kind::Whole ? 0 : ref.offset;
        p.size = kind == Kind::Whole ? ref.parent->size : ref.size;
        // The caller may have changed the public fields since registering.
        if (p.offset > reg->size || p.size > reg->size - p.offset) return TEEC_ERROR_BAD_PARAMETERS;
        p.reg = reg;
    }
    return TEEC_SUCCESS;
}

void copy_in(const TEEC_Operation *op, TaParams *params) {
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        TaParam &p = (*params)[i];
        p.type = type;
        const TypeInfo &info = kTypes[type];
        if (info.kind == Kind::Value) {
            if (info.dir & kIn) p.value = op->params[i].value;
        } else if (info.kind == Kind::Temp) {
            const TEEC_TempMemoryReference &t = op->params[i].tmpref;
            // The caller's bytes go in for every direction, so that fields of
            // an output record that the trusted application leaves alone
            // come back unchanged.
            const uint8_t *b = static_cast<const uint8_t *>(t.buffer);
            if (t.size != 0) p.tmp.assign(b, b + t.size);
            p.size = t.size;
        }
    }
}

void copy_out(TEEC_Operation *op, const TaParams &params) {
    if (op == nullptr) return;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        const TaParam &p = params[i];
        if (!writes_back(type, p)) continue;
        switch (kTypes[type].kind) {
        case Kind::Value:
            op->params[i].value = p.value;
            break;
        case Kind::Temp: {
            TEEC_TempMemoryReference &t = op->params[i].tmpref;
            if (p.size <= t.size && p.size != 0) std::memcpy(t.buffer, p.tmp.data(), p.size);
            t.size = p.size;
            break;
        }
        case Kind::Whole:
        case Kind::Partial:
            op->params[i].memref.size = p.size;
            break;
        default:
            break;
        }
    }
}

std::string describe_params(const TEEC_Operation *op) {
    std::string out;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        std::string d;
        switch (kTypes[type].kind) {
        case Kind::None:
            d = "none";
            break;
        case Kind::Value:
            d = "value";
            break;
        case Kind::Temp:
            d = trace::format("tmp:size=%zu", op->params[i].tmpref.size);
            break;
        case Kind::Whole:
        case Kind::Partial: {
            const TEEC_RegisteredMemoryReference &r = op->params[i].memref;
            const bool whole = kTypes[type].kind == Kind::Whole;
            const size_t size = whole ? (r.parent ? r.parent->size : 0) : r.size;
            d = trace::format("reg:shm=%u:size=%zu:offset=%zu", r.parent ? r.parent->imp.id : 0u, size,
                              whole ? size_t{0} : r.offset);
            break;
        }
        case Kind::Invalid:
            d = "bad";
            break;
        }
        out += trace::format(" p%d=%s", i, d.c_str());
    }
    return out;
}

}  // namespace norv_sim_tee
