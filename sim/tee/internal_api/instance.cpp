// SPDX-License-Identifier: BSD-2-Clause
#include "instance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norv_sim_tee::internal_api {
namespace {

// Set only while an entry point runs on this thread, null otherwise; the API functions find their
// instance through it.
thread_local Instance *t_current = nullptr;

// Restores the previous instance instead of null, so calls can nest. In enter() it lives in the
// frame that longjmp returns to, so its destructor runs after a panic too.
class Current {
public:
    explicit Current(Instance *i) : saved_(t_current) { t_current = i; }
    ~Current() { t_current = saved_; }
    Current(const Current &) = delete;
    Current &operator=(const Current &) = delete;

private:
    Instance *saved_;
};

}  // namespace

Instance *Instance::current() { return t_current; }

template <typename Entry>
Answer Instance::enter(const TEE_Param *params, const Memory *memory, uint32_t param_types, Entry entry) {
    // A dead instance never runs TA code again; callers get the same answer as from the panic
    // itself.
    if (dead_) return {TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE};
    ranges_.clear();
    for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
        const uint32_t t = TEE_PARAM_TYPE_GET(param_types, i);
        // The three memref types are consecutive, so one range test picks them out. A null buffer
        // gets no range and so grants no access.
        if (t < TEE_PARAM_TYPE_MEMREF_INPUT || t > TEE_PARAM_TYPE_MEMREF_INOUT || params[i].memref.buffer == nullptr)
            continue;
        ranges_.push_back({static_cast<const uint8_t *>(params[i].memref.buffer), params[i].memref.size, memory[i],
                           t != TEE_PARAM_TYPE_MEMREF_INPUT});
    }
    Current current(this);
    std::jmp_buf point;
    panic_point_ = &point;
    Answer answer;
    // Nothing with a destructor lives between here and the TA's frames, so
    // the panic's longjmp skips no cleanup: the instance frees what the TA
    // had when it died.
    if (setjmp(point) == 0) {
        answer.result = entry();
    } else {
        answer = {TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE};
    }
    // The jump target is in this frame. Clearing it makes a later panic outside enter() abort
    // rather than jump into a frame that has returned.
    panic_point_ = nullptr;
    ranges_.clear();
    return answer;
}

Answer Instance::open(const EntryPoints &ta, uint32_t login, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS],
                      const Memory memory[TEE_NUM_PARAMS], std::unique_ptr<Instance> *out) {
    std::unique_ptr<Instance> instance(new Instance(ta, login));
    // Type 0 marks all parameters as absent, so the create entry point sees no parameter memory.
    Answer a = instance->enter(params, memory, 0, [&ta] { return ta.create(); });
    if (a.result != TEE_SUCCESS) {
        // OP-TEE reports a failed create with origin TEE, and never calls destroy.
        if (!instance->dead_) a.origin = TEE_ORIGIN_TEE;
        instance->dead_ = true;
        return a;
    }
    Instance *i = instance.get();
    a = i->enter(params, memory, param_types,
                 [&] { return ta.open_session(param_types, params, &i->session_); });
    if (a.result != TEE_SUCCESS) {
        if (!i->dead_) {
            // The destroy entry point may call API functions, which need a current instance.
            Current current(i);
            ta.destroy();
        }
        // Keeps the destructor from closing a session that never opened and from calling destroy a
        // second time.
        i->dead_ = true;
        return a;
    }
    *out = std::move(instance);
    return a;
}

Answer Instance::invoke(uint32_t cmd, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS],
                        const Memory memory[TEE_NUM_PARAMS]) {
    return enter(params, memory, param_types,
                 [&] { return ta_.invoke_command(session_, cmd, param_types, params); });
}

Instance::~Instance() {
    if (!dead_) {
        const TEE_Param none[TEE_NUM_PARAMS] = {};
        const Memory memory[TEE_NUM_PARAMS] = {};
        // Both calls share one enter(), so a panic in close_session also skips destroy. The memory
        // and objects are freed below either way.
        enter(none, memory, 0, [this] {
            ta_.close_session(session_);
            ta_.destroy();
            return TEE_SUCCESS;
        });
    }
    free_everything();
}

void Instance::free_everything() {
    for (auto &h : handles_) h.second(h.first);
    handles_.clear();
    heap_.clear();
}

void *Instance::allocate(size_t size, bool zero) {
    // Every allocation has an address of its own, a zero-sized one too.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!block) return nullptr;
    if (zero) std::memset(block.get(), 0, size);
    uint8_t *p = block.get();
    // The block records the requested size, so a zero-sized one holds only empty ranges although a
    // byte backs it.
    heap_[p] = Block{std::move(block), size};
    return p;
}

// Only the exact start address matches. An interior pointer or a second release yields false,
// which TEE_Free turns into a panic.
bool Instance::release(void *p) { return heap_.erase(static_cast<const uint8_t *>(p)) == 1; }

bool Instance::owns_heap_range(const void *p, size_t size) const {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    // Finds the first block starting after b; the one before it is the only candidate.
    auto it = heap_.upper_bound(b);
    if (it == heap_.begin()) return false;
    --it;
    const size_t at = reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(it->first);
    // Subtracting instead of adding avoids overflow. In a 16-byte block at offset 8, size 8 fits
    // (8 <= 16 - 8) and size 9 does not.
    return at <= it->second.size && size <= it->second.size - at;
}

bool Instance::parameter_memory(const void *p, size_t size, Memory *memory, bool *writable) const {
    const uintptr_t b = reinterpret_cast<uintptr_t>(p);
    for (const Range &r : ranges_) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(r.begin);
        // One parameter must hold the whole range; a buffer spanning two adjacent ones is refused.
        // The first match wins, and the outputs stay untouched when none fits.
        if (b >= begin && b - begin <= r.size && size <= r.size - (b - begin)) {
            *memory = r.memory;
            *writable = r.writable;
            return true;
        }
    }
    return false;
}

bool Instance::drop(void *object) {
    auto it = handles_.find(object);
    if (it == handles_.end()) return false;
    void (*del)(void *) = it->second;
    // Forgotten before it is deleted, so free_everything() cannot delete it again.
    handles_.erase(it);
    del(object);
    return true;
}

void Instance::panic(TEE_Result code) {
    std::fprintf(stderr, "norv_sim_tee: the trusted application panicked (0x%x)\n", code);
    // Set before the jump, because nothing after longjmp in this function runs. The code is only
    // printed; the client sees TEE_ERROR_TARGET_DEAD.
    dead_ = true;
    if (panic_point_ != nullptr) std::longjmp(*panic_point_, 1);
    std::abort();
}

}  // namespace norv_sim_tee::internal_api
