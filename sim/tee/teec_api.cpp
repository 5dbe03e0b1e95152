// SPDX-License-Identifier: BSD-2-Clause
// The TEE Client API of the simulated TEE. Each call checks its arguments as
// OP-TEE's libteec and driver do, then acts on the simulator's state; every
// call leaves one trace line, followed by the faults it revealed.
#include <fcntl.h>
#include <tee_client_api.h>
#include <tee_client_api_extensions.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "norv_sim_platform.h"
#include "norv_sim_tee.h"
#include "sim_state.h"
#include "tee_uapi.h"
#include "ta/secure_video_ta.h"
#include "teec_params.h"
#include "trace.h"

using namespace norv_sim_tee;

namespace {

// Implements the client calls on one shared State, whose mutex guards the tables of contexts,
// sessions and shared memory. Sessions and registrations record the id of their context, so a
// context has to be initialized first. Opening a session and invoking a command share one path:
// check the operation without the lock, bind its memory references under the lock, then release
// it, copy the data in, enter the trusted application and copy the results out. An Outcome carries
// result and origin along that path, and CallFaults collects complaints until finish receives the
// trace line.
struct Outcome {
    TEEC_Result result = TEEC_SUCCESS;
    uint32_t origin = TEEC_ORIGIN_API;
};

// A null UUID still yields text, because a refused open is traced like any other.
std::string uuid_text(const TEEC_UUID *u) {
    if (u == nullptr) return "null";
    const uint8_t *n = u->clockSeqAndNode;
    return trace::format("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u->timeLow, u->timeMid,
                         u->timeHiAndVersion, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
}

void report_origin(uint32_t *returnOrigin, uint32_t origin) {
    if (returnOrigin != nullptr) *returnOrigin = origin;
}

// Accepts input, output or both. Zero is refused, and so is any further bit.
bool valid_shm_flags(uint32_t flags) { return flags != 0 && (flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) == 0; }

// TEEC_RegisterSharedMemory and TEEC_AllocateSharedMemory: the client's own
// memory, or memory that the library allocates (as OP-TEE's, at least 8
// bytes, so that a block of size 0 has an address too). Trace line
// "<call> ctx=<id> shm=<id> flags=0x<hex> size=<n> result=0x<hex>".
TEEC_Result register_memory(const char *call, TEEC_Context *context, TEEC_SharedMemory *sharedMem, bool allocate) {
    CallFaults faults;
    TEEC_Result result = TEEC_SUCCESS;
    // A null argument is traced as id 0 or flags 0, so the line at the end can be written for
    // refused calls too.
    const uint32_t ctx_id = context ? context->imp.id : 0;
    const uint32_t flags = sharedMem ? sharedMem->flags : 0;
    uint32_t shm_id = 0;
    if (context == nullptr || sharedMem == nullptr || !valid_shm_flags(flags) ||
        (!allocate && sharedMem->buffer == nullptr)) {
        result = TEEC_ERROR_BAD_PARAMETERS;
    } else {
        auto reg = std::make_shared<Registration>();
        if (allocate) {
            // The nothrow form turns a failed allocation into a null pointer, which becomes
            // TEEC_ERROR_OUT_OF_MEMORY further down. The empty parentheses at the end zero the
            // block.
            reg->allocated.reset(new (std::nothrow) uint8_t[std::max<size_t>(sharedMem->size, 8)]());
            reg->mem = reg->allocated.get();
        } else {
            reg->mem = static_cast<uint8_t *>(sharedMem->buffer);
        }
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // Tested before the allocation's outcome, so a context that is not live gives
        // TEEC_ERROR_BAD_PARAMETERS even when memory ran out as well.
        if (s.contexts.count(ctx_id) == 0) {
            faults.add(trace::format("%s ctx=%u not live", call, ctx_id));
            result = TEEC_ERROR_BAD_PARAMETERS;
        } else if (reg->mem == nullptr) {
            result = TEEC_ERROR_OUT_OF_MEMORY;
        } else {
            shm_id = s.next_shm++;
            reg->id = shm_id;
            reg->ctx = ctx_id;
            // The size asked for, not the size allocated: a request for 0 bytes gets an 8-byte
            // block but is recorded as 0, and bind_registrations later checks references against
            // this value.
            reg->size = sharedMem->size;
            reg->flags = flags;
            // The client's structure is written on success alone; after a failure it keeps what
            // the client put there.
            sharedMem->buffer = reg->mem;
            sharedMem->imp.id = shm_id;
            sharedMem->imp.fd = -1;
            sharedMem->imp.ctx = context;
            // The table now shares ownership of the registration. A call that binds it takes
            // another share, so the entry can be erased while that call still uses the memory.
            s.shms[shm_id] = std::move(reg);
        }
    }
    faults.finish(trace::format("%s ctx=%u shm=%u flags=0x%x size=%zu result=0x%x", call, ctx_id, shm_id, flags,
                                sharedMem ? sharedMem->size : size_t{0}, result));
    return result;
}

}  // namespace

extern "C" TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context) {
    TEEC_Result result = TEEC_SUCCESS;
    uint32_t id = 0;
    // A null name is accepted and selects this TEE, as its own name does; another name is not
    // found.
    if (context == nullptr) {
        result = TEEC_ERROR_BAD_PARAMETERS;
    } else if (name != nullptr && std::strcmp(name, NORV_SIM_TEE_NAME) != 0) {
        result = TEEC_ERROR_ITEM_NOT_FOUND;
    } else {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        uint32_t origin = 0;
        if (!s.fail.take(Call::Initialize, 0, &result, &origin)) {
            // Reached when no failure was injected. Otherwise no id is used up, the trace shows
            // ctx=0 and the client's context is left unwritten.
            id = s.next_context++;
            s.contexts.insert(id);
            context->imp.id = id;
        }
    }
    trace::emit(trace::format("initialize ctx=%u name=%s result=0x%x", id, name ? name : "null", result));
    return result;
}

extern "C" void TEEC_FinalizeContext(TEEC_Context *context) {
    CallFaults faults;
    const uint32_t id = context ? context->imp.id : 0;
    if (context != nullptr) {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // Ids come from a counter and the client's structure keeps its id, so finalizing the same
        // context twice finds nothing to erase the second time and is recorded as a fault.
        if (s.contexts.erase(id) == 0) {
            faults.add(trace::format("finalize ctx=%u not live", id));
        } else {
            uint32_t sessions = 0;
            uint32_t shms = 0;
            // Each comparison adds 0 or 1. The leftovers are counted but not erased, so a later
            // close or release still finds them.
            for (const auto &it : s.sessions) sessions += it.second.ctx == id;
            for (const auto &it : s.shms) shms += it.second->ctx == id;
            // The real library forgets them here: they leak on a board.
            if (sessions != 0 || shms != 0)
                faults.add(trace::format("finalize ctx=%u with sessions=%u shms=%u live", id, sessions, shms));
        }
    }
    faults.finish(trace::format("finalize ctx=%u", id));
}

extern "C" TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                                        uint32_t connectionMethod, const void *connectionData,
                                        TEEC_Operation *operation, uint32_t *returnOrigin) {
    (void)connectionData;  // public login carries none
    CallFaults faults;
    Outcome out;
    uint32_t ctx_id = context ? context->imp.id : 0;
    // Stays 0 until the application accepts the session, so a refused open is traced as session=0.
    uint32_t session_id = 0;
    TaParams params;
    if (context == nullptr || session == nullptr) {
        out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API};
    } else if (destination == nullptr) {
        // OP-TEE's library reads the UUID without a check: a crash on a board.
        faults.add(trace::format("open_session ctx=%u null destination", ctx_id));
        out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API};
    } else if (check_operation(operation, "open_session ctx", ctx_id, &faults) != TEEC_SUCCESS) {
        out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API};
    } else if (connectionMethod >= norv::kTeeLoginReeKernelMin && connectionMethod <= norv::kTeeLoginReeKernelMax) {
        // The kernel keeps these for its own clients (EPERM).
        out = {TEEC_ERROR_GENERIC, TEEC_ORIGIN_COMMS};
    } else {
        // Spent before the lock is taken, so that other calls need not wait for it. Calls refused
        // by the checks above do not pay it.
        spend_open_session_cost(state().open_session_cost_us.load());
        // Carries the decision out of the locked block: the application is entered after the lock
        // is released, and a slow one does not hold up other threads.
        bool enter = false;
        {
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            if (s.contexts.count(ctx_id) == 0) {
                faults.add(trace::format("open_session ctx=%u not live", ctx_id));
                out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS};
            } else if (s.fail.take(Call::OpenSession, 0, &out.result, &out.origin)) {
                // injected: the application is not reached
            } else if ((out.result = bind_registrations(s, ctx_id, "open_session ctx", ctx_id, operation,
                                                        &params, &faults)) != TEEC_SUCCESS) {
                out.origin = TEEC_ORIGIN_COMMS;
            } else {
                enter = true;
            }
        }
        if (enter) {
            // Runs without the lock. The registrations bound above are held by shared pointers in
            // params, so a release on another thread cannot free them during the copy.
            copy_in(operation, &params);
            out.result = ta::open_session(*destination, connectionMethod, attr_nibbles(params), &out.origin);
            // With origin TEE the application was not entered, so there are no answers to hand
            // back and the client's parameters stay as they are.
            if (out.origin == TEEC_ORIGIN_TRUSTED_APP) copy_out(operation, params);
            if (out.result == TEEC_SUCCESS) {
                State &s = state();
                std::lock_guard<std::mutex> lock(s.mu);
                // The id is taken after the application has agreed, under a second hold of the
                // lock, so failed opens leave no gap in the numbering.
                session_id = s.next_session++;
                s.sessions[session_id] = SessionRecord{ctx_id};
                session->imp.ctx = context;
                session->imp.id = session_id;
            }
        }
    }
    faults.finish(trace::format("open_session ctx=%u session=%u uuid=%s login=%u result=0x%x origin=%u", ctx_id,
                                session_id, uuid_text(destination).c_str(), connectionMethod, out.result,
                                out.origin));
    report_origin(returnOrigin, out.origin);
    return out.result;
}

extern "C" void TEEC_CloseSession(TEEC_Session *session) {
    CallFaults faults;
    const uint32_t id = session ? session->imp.id : 0;
    if (session != nullptr) {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // The session's id is left in the client's structure and just its context pointer is
        // cleared, so a second close looks up the same id, misses, and is recorded as a fault.
        if (s.sessions.erase(id) == 0) faults.add(trace::format("close_session session=%u not live", id));
        session->imp.ctx = nullptr;
    }
    faults.finish(trace::format("close_session session=%u", id));
}

extern "C" TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                                          uint32_t *returnOrigin) {
    CallFaults faults;
    Outcome out;
    const uint32_t session_id = session ? session->imp.id : 0;
    const uint32_t types = operation ? operation->paramTypes : 0;
    // Taken before the command runs, because copy_out overwrites the sizes in the operation; the
    // trace shows what the client passed in.
    const std::string described = describe_params(operation);
    TaParams params;
    bool enter = false;
    if (session == nullptr || check_operation(operation, "invoke session", session_id, &faults) != TEEC_SUCCESS) {
        out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API};
    } else {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // The session's record supplies the context that bind_registrations compares with, so
        // memory registered in another context is refused even if both contexts are live.
        const auto it = s.sessions.find(session_id);
        if (it == s.sessions.end()) {
            faults.add(trace::format("invoke session=%u not live", session_id));
            out = {TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_COMMS};
        } else if ((out.result = bind_registrations(s, it->second.ctx, "invoke session", session_id, operation,
                                                    &params, &faults)) != TEEC_SUCCESS) {
            out.origin = TEEC_ORIGIN_COMMS;
        } else if (!s.fail.take(Call::Invoke, commandID, &out.result, &out.origin)) {
            // Injection is consulted after binding, so a genuine parameter error wins over an
            // injected one. TEEC_OpenSession asks in the opposite order.
            enter = true;
        }
    }
    // Recorded for refused calls too. A null session stores null, which the cancel call ignores.
    if (operation != nullptr) operation->imp.session = session;  // for TEEC_RequestCancellation
    if (enter) {
        copy_in(operation, &params);
        out.result = ta::invoke(commandID, params);
        out.origin = TEEC_ORIGIN_TRUSTED_APP;
        // Done whatever the command returned, so sizes that it changed before failing reach the
        // client as well.
        copy_out(operation, params);
    }
    faults.finish(trace::format("invoke session=%u cmd=%u types=0x%x result=0x%x origin=%u%s", session_id, commandID,
                                types, out.result, out.origin, described.c_str()));
    report_origin(returnOrigin, out.origin);
    return out.result;
}

extern "C" TEEC_Result TEEC_RegisterSharedMemoryFileDescriptor(TEEC_Context *context, TEEC_SharedMemory *sharedMem,
                                                               int fd) {
    CallFaults faults;
    TEEC_Result result = TEEC_SUCCESS;
    const uint32_t ctx_id = context ? context->imp.id : 0;
    const uint32_t flags = sharedMem ? sharedMem->flags : 0;
    uint32_t shm_id = 0;
    norv_sim_dmabuf_info info{};
    // True once the descriptor was recognised, even if the buffer is then refused as scattered. It
    // decides whether the trace shows the real size and heap or 0 and "-".
    bool identified = false;
    if (context == nullptr || sharedMem == nullptr || fd < 0) {
        result = TEEC_ERROR_BAD_PARAMETERS;
    } else if (!valid_shm_flags(flags)) {
        result = TEEC_ERROR_BAD_PARAMETERS;
    } else {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        uint32_t origin = 0;
        if (s.contexts.count(ctx_id) == 0) {
            faults.add(trace::format("register ctx=%u not live", ctx_id));
            result = TEEC_ERROR_BAD_PARAMETERS;
        } else if (s.fail.take(Call::Register, 0, &result, &origin)) {
            // injected: nothing is registered
        } else if (norv_sim_dmabuf_identify(fd, &info) != 0) {
            // The driver takes only dma-bufs, and this TEE only the
            // simulated heaps' buffers.
            result = TEEC_ERROR_BAD_PARAMETERS;
        } else if (info.is_contiguous == 0) {
            // Nor one of scattered pages (EINVAL from the driver).
            identified = true;
            result = TEEC_ERROR_BAD_PARAMETERS;
        } else {
            identified = true;
            auto reg = std::make_shared<Registration>();
            // The registration owns a duplicate, so the client may close its own descriptor after
            // this call. The duplicate is closed on exec and goes away with the registration.
            reg->fd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!reg->fd) {
                result = TEEC_ERROR_OUT_OF_MEMORY;
            } else {
                shm_id = s.next_shm++;
                reg->id = shm_id;
                reg->ctx = ctx_id;
                reg->size = info.size;
                reg->flags = flags;
                reg->heap = info.heap;
                reg->is_protected = info.is_protected != 0;
                // There is no client address for such a buffer. Since mem is not set here, unlike
                // in register_memory, bind_registrations passes the reference on as a DMA-BUF
                // instead of copying its bytes.
                sharedMem->buffer = nullptr;
                // Replaces whatever size the client had filled in, so a whole reference to this
                // memory covers the full buffer.
                sharedMem->size = static_cast<size_t>(info.size);
                sharedMem->imp.id = shm_id;
                // Lent, not given: the registration still owns this descriptor, and a client that
                // closed it would break later transfers.
                sharedMem->imp.fd = reg->fd.get();
                sharedMem->imp.ctx = context;
                s.shms[shm_id] = std::move(reg);
            }
        }
    }
    faults.finish(trace::format("register ctx=%u shm=%u fd=%d flags=0x%x size=%llu heap=%s result=0x%x", ctx_id,
                                shm_id, fd, flags, identified ? static_cast<unsigned long long>(info.size) : 0ull,
                                identified ? info.heap : "-", result));
    return result;
}

extern "C" TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
    return register_memory("shm_register", context, sharedMem, false);
}

extern "C" TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem) {
    return register_memory("shm_alloc", context, sharedMem, true);
}

extern "C" void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMemory) {
    CallFaults faults;
    const uint32_t id = sharedMemory ? sharedMemory->imp.id : 0;
    if (sharedMemory != nullptr) {
        std::shared_ptr<const Registration> released;  // closed outside the lock
        {
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mu);
            const auto it = s.shms.find(id);
            if (it == s.shms.end()) {
                faults.add(trace::format("release shm=%u not live", id));
            } else {
                // Moving the pointer out before the erase delays the destructor until the lock has
                // been released. If a running command still holds the registration, its memory or
                // descriptor lives on until that command ends.
                released = std::move(it->second);
                s.shms.erase(it);
            }
        }
        // Cleared even when the id was not live. The id itself stays, so a second release is
        // recorded as a fault.
        sharedMemory->buffer = nullptr;
        sharedMemory->imp.fd = -1;
        sharedMemory->imp.ctx = nullptr;
    }
    faults.finish(trace::format("release shm=%u", id));
}

// As OP-TEE's: asks the TEE to cancel the command that the operation last
// went into (TEEC_InvokeCommand records the session in it), with cancel id
// 0; commands here finish at once, so there is never anything to cancel.
// A null operation, or one never invoked, is ignored.
extern "C" void TEEC_RequestCancellation(TEEC_Operation *operation) {
    // The operation holds a plain pointer, so the session object must still exist here, even if
    // the session was closed.
    if (operation == nullptr || operation->imp.session == nullptr) return;
    const uint32_t id = operation->imp.session->imp.id;
    bool live = false;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        // A closed session keeps its id in the client's structure, so the table has to say whether
        // it is live. The answer affects the trace alone: "0x0", or "-22" for one that is gone.
        live = s.sessions.count(id) != 0;
    }
    trace::emit(trace::format("cancel session=%u cancel_id=0 result=%s", id, live ? "0x0" : "-22"));
}
