/* SPDX-License-Identifier: BSD-2-Clause */
// One instance of the trusted application, as OP-TEE runs a TA without
// TA_FLAG_SINGLE_INSTANCE: created for a session, destroyed with it. The
// instance owns what the TA allocated through the TEE Internal API (memory,
// objects, operations), knows its client, and, for the call in progress,
// where each memref parameter lies. A TEE_Panic ends the call at once and
// leaves the instance dead: every later call on its session is
// TEE_ERROR_TARGET_DEAD with origin TEE, as OP-TEE answers.
#ifndef NORV_SIM_TEE_INTERNAL_API_INSTANCE_H
#define NORV_SIM_TEE_INTERNAL_API_INSTANCE_H

#include <tee_internal_api.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace norv_sim_tee::internal_api {

// Where a memref parameter's memory lies, as TEE_CheckMemoryAccessRights
// tells the TA: secure (a DMA-BUF that the TEE registered) or the normal
// world's shared memory.
enum class Memory { NonSecure, Secure };

struct Answer {
    TEE_Result result = TEE_SUCCESS;
    uint32_t origin = TEE_ORIGIN_TRUSTED_APP;
};

// The entry points of one build of a trusted application, as the TEE finds
// them in the TA it loaded.
struct EntryPoints {
    TEE_Result (*create)(void);
    void (*destroy)(void);
    TEE_Result (*open_session)(uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS], void **session);
    void (*close_session)(void *session);
    TEE_Result (*invoke_command)(void *session, uint32_t cmd, uint32_t param_types,
                                 TEE_Param params[TEE_NUM_PARAMS]);
};

class Instance {
public:
    // The TA's create entry point, then its open-session one. `out` is set
    // when the session opened.
    static Answer open(const EntryPoints &ta, uint32_t login, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS],
                       const Memory memory[TEE_NUM_PARAMS], std::unique_ptr<Instance> *out);
    // The TA's close-session and destroy entry points unless it died.
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    Answer invoke(uint32_t cmd, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS],
                  const Memory memory[TEE_NUM_PARAMS]);
    bool dead() const { return dead_; }

    // For the API's functions, on the thread of the call in progress.
    static Instance *current();
    void *allocate(size_t size, bool zero);
    bool release(void *p);  // false: not this instance's memory
    bool owns_heap_range(const void *p, size_t size) const;  // within one of its allocations
    // Where [p, p + size) lies when one memref parameter holds it, and
    // whether that parameter is writable (output or in-out): false when none
    // holds it.
    bool parameter_memory(const void *p, size_t size, Memory *memory, bool *writable) const;
    uint32_t login() const { return login_; }
    template <typename T>
    T *adopt(T *object) {
        handles_.emplace(object, [](void *o) { delete static_cast<T *>(o); });
        return object;
    }
    bool drop(void *object);  // deletes one adopted object; false when unknown
    bool owns_handle(const void *object) const { return handles_.count(const_cast<void *>(object)) != 0; }
    [[noreturn]] void panic(TEE_Result code);

private:
    Instance(const EntryPoints &ta, uint32_t login) : ta_(ta), login_(login) {}
    struct Range {
        const uint8_t *begin;
        size_t size;
        Memory memory;
        bool writable;
    };
    // Runs one entry point with this instance current; a panic inside comes
    // back as TARGET_DEAD.
    template <typename Entry>
    Answer enter(const TEE_Param *params, const Memory *memory, uint32_t param_types, Entry entry);
    void free_everything();

    const EntryPoints &ta_;
    uint32_t login_;
    void *session_ = nullptr;
    bool dead_ = false;
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size;
    };
    std::map<const uint8_t *, Block> heap_;  // by start address
    std::map<void *, void (*)(void *)> handles_;
    std::vector<Range> ranges_;
    std::jmp_buf *panic_point_ = nullptr;
};

}  // namespace norv_sim_tee::internal_api

#endif
