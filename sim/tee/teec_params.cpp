// SPDX-License-Identifier: BSD-2-Clause
#include "teec_params.h"

#include <algorithm>
#include <cstring>

#include "tee_uapi.h"
#include "trace.h"

namespace norv_sim_tee {
namespace {

// Translates a client's operation into the parameters that the trusted application sees, and its
// answers back. The steps depend on their order: check_operation rejects bad types and null
// parents, which the later steps read without looking again; bind_registrations resolves
// references in the shared tables; copy_in fetches values and bytes; copy_out returns them. A null
// operation counts as one whose parameters are all of type none. describe_params stands apart and
// accepts unchecked operations, since the trace needs it for refused calls too.
enum class Kind { None, Value, Temp, Whole, Partial, Invalid };

struct TypeInfo {
    Kind kind;
    uint32_t dir;  // TEEC_MEM_INPUT / TEEC_MEM_OUTPUT; a whole reference takes its parent's flags
};

constexpr uint32_t kIn = TEEC_MEM_INPUT;
constexpr uint32_t kOut = TEEC_MEM_OUTPUT;
constexpr uint32_t kInOut = kIn | kOut;

// Indexed by the client API's four-bit type: 0 is none, 1 to 3 are values, 5 to 7 temporary
// references, 12 a whole one and 13 to 15 partial ones. The gaps are Invalid, so every nibble has
// an entry.
constexpr TypeInfo kTypes[16] = {
    {Kind::None, 0},          {Kind::Value, kIn},         {Kind::Value, kOut},        {Kind::Value, kInOut},
    {Kind::Invalid, 0},       {Kind::Temp, kIn},          {Kind::Temp, kOut},         {Kind::Temp, kInOut},
    {Kind::Invalid, 0},       {Kind::Invalid, 0},         {Kind::Invalid, 0},         {Kind::Invalid, 0},
    {Kind::Whole, 0},         {Kind::Partial, kIn},       {Kind::Partial, kOut},      {Kind::Partial, kInOut},
};

uint32_t type_of(const TEEC_Operation *op, int i) {
    return op == nullptr ? TEEC_NONE : TEEC_PARAM_TYPE_GET(op->paramTypes, i);
}

// The direction of a parameter as the library reads it at invoke time.
uint32_t direction(uint32_t type, const TEEC_Parameter &p) {
    const TypeInfo &info = kTypes[type];
    // The parent must not be null here; check_operation has made sure of that before this is
    // reached.
    if (info.kind == Kind::Whole) return p.memref.parent->flags & kInOut;
    return info.dir;
}

// The kernel's attribute: every kind of reference becomes a MEMREF_*.
uint64_t kernel_attr(uint32_t type, const TEEC_Parameter &p) {
    const uint32_t dir = direction(type, p);
    switch (kTypes[type].kind) {
    case Kind::Value:
        // Input, output and both are 1, 2 and 3, and the kernel numbers its attributes in the same
        // order, so input - 1 + 3 is the in-out one. A direction of 0 would land below the range,
        // which is why check_one refuses a whole reference without one.
        return norv::kTeeParamAttrValueInput - 1 + dir;
    case Kind::Temp:
    case Kind::Whole:
    case Kind::Partial:
        return norv::kTeeParamAttrMemrefInput - 1 + dir;
    default:
        return norv::kTeeParamAttrNone;
    }
}

bool check_one(uint32_t type, const TEEC_Parameter &p) {
    const TypeInfo &info = kTypes[type];
    switch (info.kind) {
    case Kind::None:
    case Kind::Value:
        return true;
    case Kind::Temp:
        // A null buffer is allowed with size 0, as a client does to ask for the needed size;
        // copy_in marks it as null_buffer.
        return p.tmpref.buffer != nullptr || p.tmpref.size == 0;
    case Kind::Whole:
        return (p.memref.parent->flags & kInOut) != 0;
    case Kind::Partial: {
        const TEEC_SharedMemory *parent = p.memref.parent;
        // Each direction asked for must be among the parent's: an in-out reference (3) into input
        // memory (1) leaves 1, not 3, and fails.
        if ((parent->flags & info.dir) != info.dir) return false;
        // The sum may wrap around, which shows as an end below the offset. With a parent of 8192
        // bytes, offset 4096 and size 4096 end at 8192 and pass; one byte more fails.
        const size_t end = p.memref.offset + p.memref.size;
        return end >= p.memref.offset && end <= parent->size;
    }
    case Kind::Invalid:
        break;
    }
    return false;
}

}  // namespace

TEEC_Result check_operation(const TEEC_Operation *op, const char *call, uint32_t call_id, CallFaults *faults) {
    if (op == nullptr) return TEEC_SUCCESS;
    // Every nibble first, so that no parameter is looked at in an operation
    // that the driver could not even encode.
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i)
        if (kTypes[type_of(op, i)].kind == Kind::Invalid) return TEEC_ERROR_BAD_PARAMETERS;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        const Kind kind = kTypes[type].kind;
        // Recorded as a fault besides the error, and tested before check_one, which reads through
        // the parent.
        if ((kind == Kind::Whole || kind == Kind::Partial) && op->params[i].memref.parent == nullptr) {
            faults->add(trace::format("%s=%u p%d null parent", call, call_id, i));
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        if (!check_one(type, op->params[i])) return TEEC_ERROR_BAD_PARAMETERS;
    }
    return TEEC_SUCCESS;
}

// The caller must hold the state's lock, as the table is read here. On failure some parameters may
// already be filled in, so params should not be used then.
TEEC_Result bind_registrations(State &s, uint32_t ctx, const char *call, uint32_t call_id,
                               const TEEC_Operation *op, TaParams *params, CallFaults *faults) {
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const uint32_t type = type_of(op, i);
        TaParam &p = (*params)[i];
        p.attr = op == nullptr ? norv::kTeeParamAttrNone : kernel_attr(type, op->params[i]);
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
        // Memory of another context is refused without recording a fault.
        if (reg->ctx != ctx) return TEEC_ERROR_BAD_PARAMETERS;
        // A whole reference ignores the offset and size in the operation and starts at 0 with the
        // parent's public size.
        p.offset = kind == Kind::Whole ? 0 : ref.offset;
        p.size = kind == Kind::Whole ? ref.parent->size : ref.size;
        // The caller may have changed the public fields since registering.
        if (p.offset > reg->size || p.size > reg->size - p.offset) return TEEC_ERROR_BAD_PARAMETERS;
        // Either way the parameter shares ownership for the length of the call. Client memory goes
        // to memory and travels as a copy; a DMA-BUF goes to reg and is reached through its
        // descriptor.
        if (reg->mem != nullptr) p.memory = reg;
        else p.reg = reg;
    }
    return TEEC_SUCCESS;
}

// Must follow bind_registrations, which has set the offset and size used here for registered
// memory.
void copy_in(const TEEC_Operation *op, TaParams *params) {
    if (op == nullptr) return;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        TaParam &p = (*params)[i];
        switch (kTypes[type_of(op, i)].kind) {
        case Kind::Value:
            p.a = op->params[i].value.a;
            p.b = op->params[i].value.b;
            break;
        case Kind::Temp: {
            const TEEC_TempMemoryReference &t = op->params[i].tmpref;
            const uint8_t *b = static_cast<const uint8_t *>(t.buffer);
            if (t.size != 0) p.tmp.assign(b, b + t.size);
            p.null_buffer = t.buffer == nullptr;
            p.size = t.size;
            break;
        }
        case Kind::Whole:
        case Kind::Partial:
            // A DMA-BUF has no memory set, so its bytes are not copied and tmp stays empty.
            if (p.memory != nullptr && p.size != 0) {
                const uint8_t *b = p.memory->mem + p.offset;
                p.tmp.assign(b, b + p.size);
            }
            break;
        default:
            break;
        }
    }
}

void copy_out(TEEC_Operation *op, const TaParams &params) {
    if (op == nullptr) return;
    for (int i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        const TaParam &p = params[i];
        // Input parameters are skipped, so the client's values, bytes and sizes for them stay
        // untouched.
        if (!norv::tee_param_is_output(p.attr)) continue;
        switch (kTypes[type_of(op, i)].kind) {
        case Kind::Value:
            op->params[i].value.a = p.a;
            op->params[i].value.b = p.b;
            break;
        case Kind::Temp: {
            TEEC_TempMemoryReference &t = op->params[i].tmpref;
            // The copy is bounded by the client's buffer, but the size reported is the
            // application's. A client that gave 16 bytes and gets the answer 32 receives 16 bytes
            // and the size 32, and can tell that its buffer was too short.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(p.size, t.size));
            if (n != 0) std::memcpy(t.buffer, p.tmp.data(), n);
            t.size = static_cast<size_t>(p.size);
            break;
        }
        case Kind::Whole:
        case Kind::Partial: {
            if (p.memory != nullptr) {
                // Bounded by the bytes held in tmp, which copy_in sized to the reference, so an
                // answer larger than that does not write past it.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(p.size, p.tmp.size()));
                if (n != 0) std::memcpy(p.memory->mem + p.offset, p.tmp.data(), n);
            }
            // Set for DMA-BUFs too, whose bytes the application wrote itself. For a whole
            // reference the answer lands here as well, and the parent's own size is unchanged.
            op->params[i].memref.size = static_cast<size_t>(p.size);
            break;
        }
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
            // A null parent is shown as shm=0, and as size 0 for a whole reference, instead of
            // being read.
            const size_t size = whole ? (r.parent ? r.parent->size : 0) : r.size;
            d = trace::format("reg:shm=%u:size=%zu:offset=%zu", r.parent ? r.parent->imp.id : 0u, size,
                              whole ? size_t{0} : r.offset);
            break;
        }
        case Kind::Invalid:
            d = "bad";
            break;
        }
        // The leading space lets the caller append the result directly to its trace line.
        out += trace::format(" p%d=%s", i, d.c_str());
    }
    return out;
}

}  // namespace norv_sim_tee
