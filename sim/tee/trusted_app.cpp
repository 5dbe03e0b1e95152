// SPDX-License-Identifier: BSD-2-Clause
#include "trusted_app.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "command_controls.h"
#include "internal_api/instance.h"
#include "norv_secvid_ta_protocol.h"
#include "norv_sim_platform.h"
#include "sim_state.h"
#include "ta_builds.h"
#include "tee_uapi.h"

namespace norv_sim_tee::ta {
namespace {

using internal_api::Answer;
using internal_api::Instance;
using internal_api::Memory;

// The one TA of this TEE, as its header names it.
constexpr TEE_UUID kUuid = NORV_SECVID_TA_UUID;

// Runs the TA for the front ends: Session::open checks the UUID and creates an instance from the
// installed build, and Session::invoke sends commands to that instance. Both wrap the parameters
// in a Bound, whose enter() fills the TEE_Param array the TA works on and whose leave() carries
// the answers back. A command also passes through before() and after(), where the test controls
// act; opening a session does not.
bool same_uuid(const TEE_UUID &a, const TEE_UUID &b) {
    return a.timeLow == b.timeLow && a.timeMid == b.timeMid && a.timeHiAndVersion == b.timeHiAndVersion &&
           std::memcmp(a.clockSeqAndNode, b.clockSeqAndNode, sizeof a.clockSeqAndNode) == 0;
}

// Repeats io until len bytes have moved, since one call may move fewer: with len 100 and a first
// return of 60, the next call asks for 40 bytes at offset + 60. EINTR is retried; any other error,
// or a return of 0 with bytes still due, fails.
bool move_all(ssize_t (*io)(int, uint64_t, void *, size_t), int fd, uint64_t offset, uint8_t *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = io(fd, offset + done, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

ssize_t dmabuf_read(int fd, uint64_t offset, void *buf, size_t len) { return norv_sim_dmabuf_read(fd, offset, buf, len); }
ssize_t dmabuf_write(int fd, uint64_t offset, void *buf, size_t len) {
    return norv_sim_dmabuf_write(fd, offset, buf, len);
}

// The TA's parameters over the TEE's view. Memory of the normal world
// (`tmp`, a copy that the front end writes back) is non-secure; a DMA-BUF
// registration is the TEE's secure memory, staged here through the
// registration's own descriptor: read before the call, its answered bytes
// written back after a successful one.
class Bound {
public:
    // params must outlive this object, and its tmp vectors must not be resized between enter() and
    // leave(), because the TA is given pointers into them.
    explicit Bound(TaParams &params) : params_(params) {}

    uint32_t types() const { return attr_nibbles(params_); }

    bool enter() {
        for (int i = 0; i < kTaParamCount; ++i) {
            TaParam &p = params_[i];
            TEE_Param &t = tee_[i];
            if (!norv::tee_param_is_memref(p.attr)) {
                t.value.a = p.a;
                t.value.b = p.b;
                continue;
            }
            if (p.reg != nullptr) {
                memory_[i] = Memory::Secure;
                staged_[i].resize(static_cast<size_t>(p.size));
                // An output-only buffer is not read, so the TA finds the zeros of resize() there
                // instead of the DMA-BUF's bytes.
                const bool reads = (p.attr & 0xF) != norv::kTeeParamAttrMemrefOutput;
                if (reads && !move_all(dmabuf_read, p.reg->fd.get(), p.offset, staged_[i].data(), staged_[i].size()))
                    return false;
                // data() of an empty vector may be null, so a zero-size reference points at empty_
                // instead.
                t.memref.buffer = p.size != 0 ? staged_[i].data() : &empty_;
            } else {
                memory_[i] = Memory::NonSecure;
                if (p.null_buffer) t.memref.buffer = nullptr;
                else t.memref.buffer = p.tmp.empty() ? &empty_ : p.tmp.data();
            }
            t.memref.size = static_cast<size_t>(p.size);
        }
        return true;
    }

    // What the TEE hands back: output values and sizes always, the secure
    // memory's bytes on success.
    bool leave(TEE_Result result) {
        bool ok = true;
        for (int i = 0; i < kTaParamCount; ++i) {
            TaParam &p = params_[i];
            const TEE_Param &t = tee_[i];
            if (!norv::tee_param_is_output(p.attr)) continue;
            if (!norv::tee_param_is_memref(p.attr)) {
                p.a = t.value.a;
                p.b = t.value.b;
                continue;
            }
            if (p.reg != nullptr && result == TEE_SUCCESS) {
                // The answered size may exceed the buffer, so the copy is bounded by what was
                // staged: an answer of 300 on 200 staged bytes writes 200, while p.size still
                // becomes 300.
                const size_t n = t.memref.size < staged_[i].size() ? t.memref.size : staged_[i].size();
                // move_all stands before ok, so a failure on one parameter does not skip the
                // write-back of later ones.
                ok = move_all(dmabuf_write, p.reg->fd.get(), p.offset, staged_[i].data(), n) && ok;
            }
            p.size = t.memref.size;
        }
        return ok;
    }

    TEE_Param *tee() { return tee_; }
    const Memory *memory() const { return memory_; }

private:
    TaParams &params_;
    TEE_Param tee_[TEE_NUM_PARAMS] = {};
    Memory memory_[TEE_NUM_PARAMS] = {};
    std::vector<uint8_t> staged_[TEE_NUM_PARAMS];
    uint8_t empty_ = 0;
};

uint32_t ta_types_of(uint32_t cmd) {
    switch (cmd) {
    case NORV_SECVID_CMD_LOAD_FW: return NORV_SECVID_TA_LOAD_FW_PARAM_TYPES;
    case NORV_SECVID_CMD_DECRYPT_BITSTREAM: return NORV_SECVID_TA_DECRYPT_BITSTREAM_PARAM_TYPES;
    case NORV_SECVID_CMD_INIT_VPU_HW: return NORV_SECVID_TA_INIT_VPU_HW_PARAM_TYPES;
    case NORV_SECVID_CMD_DUMP_DATA: return NORV_SECVID_TA_DUMP_DATA_PARAM_TYPES;
    // Four nibbles reach 0xFFFF at most, so this value equals no packed types and an unknown
    // command never waits at the gate.
    default: return UINT32_MAX;
    }
}

// The controls that a test sets act on the way in and on the way out.
void before(uint32_t cmd, const TaParams &params) {
    if (attr_nibbles(params) == ta_types_of(cmd)) wait_at_gate(cmd);
}

void after(uint32_t cmd, TEE_Result result, TaParams &params) {
    // A failed command returns here, before any forced value is taken.
    if (result != TEE_SUCCESS) return;
    if (cmd == NORV_SECVID_CMD_LOAD_FW) rewrite_fw_desc_fd(params[2].tmp);
    if (cmd == NORV_SECVID_CMD_DECRYPT_BITSTREAM || cmd == NORV_SECVID_CMD_DUMP_DATA)
        take_forced_value_a(&params[2].a);
}

Answer run(Instance &instance, uint32_t cmd, TaParams &params) {
    Bound bound(params);
    if (!bound.enter()) return {TEE_ERROR_GENERIC, TEE_ORIGIN_TEE};
    Answer a = instance.invoke(cmd, bound.types(), bound.tee(), bound.memory());
    // leave() can fail only after a success, so this never replaces an error that the TA itself
    // returned.
    if (!bound.leave(a.result)) a = {TEE_ERROR_GENERIC, TEE_ORIGIN_TEE};
    return a;
}

}  // namespace

// Defined here because the header only forward-declares Instance, and unique_ptr needs the
// complete type to destroy it.
Session::Session() = default;
Session::~Session() = default;

TEE_Result Session::open(const TEE_UUID &uuid, uint32_t login, TaParams &params, uint32_t *origin,
                         std::unique_ptr<Session> *out) {
    if (!same_uuid(uuid, kUuid)) {
        *origin = TEE_ORIGIN_TEE;
        return TEE_ERROR_ITEM_NOT_FOUND;
    }
    std::unique_ptr<Session> session(new Session);
    Bound bound(params);
    if (!bound.enter()) {
        *origin = TEE_ORIGIN_TEE;
        return TEE_ERROR_GENERIC;
    }
    Answer a = Instance::open(installed(), login, bound.types(), bound.tee(), bound.memory(), &session->instance_);
    bound.leave(a.result);
    *origin = a.origin;
    // On failure *out stays as it was and the new session is destroyed on return.
    if (a.result == TEE_SUCCESS) *out = std::move(session);
    return a.result;
}

TEE_Result Session::invoke(uint32_t cmd, TaParams &params, uint32_t *origin) {
    // Held through the gate as well as the TA's call, so a command waiting there holds back later
    // ones of the same session; each session has its own mutex.
    std::lock_guard<std::mutex> lock(mu_);
    before(cmd, params);
    const Answer a = run(*instance_, cmd, params);
    after(cmd, a.result, params);
    *origin = a.origin;
    return a.result;
}

}  // namespace norv_sim_tee::ta
