// SPDX-License-Identifier: BSD-2-Clause
// The secure world behind the simulated TEE driver: sessions and commands
// of the trusted application on the parameters the driver resolved, and the
// driver's share of the trace, the accounting and fault injection. The same
// state, trusted application and trace as the stand-in libteec.
#include <fcntl.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "norv_sim_platform.h"
#include "norv_sim_tee_world.h"
#include "sim_state.h"
#include "trusted_app.h"
#include "tee_uapi.h"
#include "trace.h"

namespace norv_sim_tee {
namespace {

// The TA's session behind each of the driver's, held while a command runs.
struct TaSessions {
    std::mutex mu;
    std::map<uint32_t, std::shared_ptr<ta::Session>> by_id;
};
TaSessions &ta_sessions() {
    static TaSessions *s = new TaSessions;
    return *s;
}

// The application's view: ordinary shared memory as a copy, a DMA-BUF as a
// registration on a descriptor of the simulator's own. False when a
// DMA-BUF cannot be described (the driver took it, so it is one).
bool to_ta(const norv_sim_tee_world_param *in, uint32_t n, TaParams *out) {
    for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(kTaParamCount); ++i) {
        const norv_sim_tee_world_param &w = in[i];
        TaParam &p = (*out)[i];
        p.attr = w.attr;
        p.a = static_cast<uint32_t>(w.a);
        p.b = static_cast<uint32_t>(w.b);
        if (!norv::tee_param_is_memref(w.attr)) continue;
        p.size = w.b;
        p.null_buffer = w.null_buffer != 0;
        if (w.mem != nullptr) {
            const uint8_t *m = static_cast<const uint8_t *>(w.mem);
            p.tmp.assign(m, m + w.b);
        } else if (w.dmabuf_fd >= 0) {
            norv_sim_dmabuf_info info{};
            auto reg = std::make_shared<Registration>();
            reg->fd.reset(fcntl(w.dmabuf_fd, F_DUPFD_CLOEXEC, 0));
            if (!reg->fd || norv_sim_dmabuf_identify(reg->fd.get(), &info) != 0) return false;
            reg->size = info.size;
            reg->heap = info.heap;
            reg->is_protected = info.is_protected != 0;
            p.reg = std::move(reg);
            p.offset = w.offset;
        }
    }
    return true;
}

// Answers go back as the TEE writes them: output values, output sizes, and
// the bytes of ordinary shared memory, which the application works on in
// place.
void from_ta(const TaParams &params, norv_sim_tee_world_param *out, uint32_t n) {
    for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(kTaParamCount); ++i) {
        norv_sim_tee_world_param &w = out[i];
        const TaParam &p = params[i];
        if (!norv::tee_param_is_output(w.attr)) continue;
        if (!norv::tee_param_is_memref(w.attr)) {
            w.a = p.a;
            w.b = p.b;
            w.c = 0;
            continue;
        }
        if (w.mem != nullptr && !p.tmp.empty()) std::memcpy(w.mem, p.tmp.data(), p.tmp.size());
        w.b = p.size;
    }
}

uint32_t context_opened() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.driver_contexts;
    return s.next_context++;
}

void context_closed(uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.driver_contexts > 0) --s.driver_contexts;
}

uint32_t shm_created() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.driver_shms;
    return s.next_shm++;
}

void shm_freed(uint32_t) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.driver_shms > 0) --s.driver_shms;
}

void trace_line(const char *line) { trace::emit(line); }

void fault(const char *text) {
    CallFaults faults;
    faults.add(text);
    faults.emit_faults();
}

int take_fail(int call, uint32_t cmd, uint32_t *result, uint32_t *origin) {
    static constexpr Call kCalls[] = {Call::Initialize, Call::OpenSession, Call::Invoke, Call::Register};
    if (call < 0 || call >= 4) return 0;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.fail.take(kCalls[call], cmd, result, origin) ? 1 : 0;
}

uint32_t open_session(uint32_t ctx, const uint8_t uuid[16], uint32_t login, norv_sim_tee_world_param *params,
                      uint32_t num_params, uint32_t *session, uint32_t *origin) {
    TEE_UUID u{};
    u.timeLow = static_cast<uint32_t>(uuid[0]) << 24 | static_cast<uint32_t>(uuid[1]) << 16 |
                static_cast<uint32_t>(uuid[2]) << 8 | uuid[3];
    u.timeMid = static_cast<uint16_t>(uuid[4] << 8 | uuid[5]);
    u.timeHiAndVersion = static_cast<uint16_t>(uuid[6] << 8 | uuid[7]);
    std::memcpy(u.clockSeqAndNode, uuid + 8, 8);
    TaParams ta_params;
    if (!to_ta(params, num_params, &ta_params)) {
        *origin = TEE_ORIGIN_TEE;
        return TEE_ERROR_BAD_PARAMETERS;
    }
    spend_open_session_cost(state().open_session_cost_us.load());
    std::unique_ptr<ta::Session> opened;
    const TEE_Result result = ta::Session::open(u, login, ta_params, origin, &opened);
    if (*origin == TEE_ORIGIN_TRUSTED_APP) from_ta(ta_params, params, num_params);
    if (result == TEE_SUCCESS) {
        {
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            *session = s.next_session++;
            s.sessions[*session] = SessionRecord{ctx};
        }
        TaSessions &t = ta_sessions();
        std::lock_guard<std::mutex> lock(t.mu);
        t.by_id[*session] = std::shared_ptr<ta::Session>(std::move(opened));
    }
    return result;
}

uint32_t invoke(uint32_t session, uint32_t func, norv_sim_tee_world_param *params, uint32_t num_params,
                uint32_t *origin) {
    std::shared_ptr<ta::Session> ta_session;
    {
        TaSessions &t = ta_sessions();
        std::lock_guard<std::mutex> lock(t.mu);
        const auto it = t.by_id.find(session);
        if (it != t.by_id.end()) ta_session = it->second;
    }
    TaParams ta_params;
    if (ta_session == nullptr || !to_ta(params, num_params, &ta_params)) {
        *origin = TEE_ORIGIN_TEE;
        return ta_session == nullptr ? TEE_ERROR_ITEM_NOT_FOUND : TEE_ERROR_BAD_PARAMETERS;
    }
    const TEE_Result result = ta_session->invoke(func, ta_params, origin);
    if (*origin == TEE_ORIGIN_TRUSTED_APP) from_ta(ta_params, params, num_params);
    return result;
}

void close_session(uint32_t session) {
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        s.sessions.erase(session);
    }
    // The TA's session ends when the last command on it has returned.
    std::shared_ptr<ta::Session> closing;
    TaSessions &t = ta_sessions();
    std::lock_guard<std::mutex> lock(t.mu);
    const auto it = t.by_id.find(session);
    if (it == t.by_id.end()) return;
    closing = std::move(it->second);
    t.by_id.erase(it);
}

constexpr norv_sim_tee_world kWorld = {
    NORV_SIM_TEE_WORLD_VERSION, context_opened, context_closed, shm_created, shm_freed, trace_line, fault,
    take_fail, open_session, invoke, close_session,
};

}  // namespace
}  // namespace norv_sim_tee

extern "C" __attribute__((visibility("default"))) const norv_sim_tee_world *norv_sim_tee_world_get(void) {
    return &norv_sim_tee::kWorld;
}
