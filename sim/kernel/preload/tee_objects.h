/* SPDX-License-Identifier: BSD-2-Clause */
// The TEE driver's objects: contexts (one per open of a device), the
// sessions each context owns, and shared memory, found by descriptor number
// or by id. One lock guards them; a call into the secure world runs outside
// it with the shared memory it uses held busy, so that a concurrent close
// cannot free it. Fixed tables: the preload links no C++ runtime.
#ifndef NORV_SIM_PRELOAD_TEE_OBJECTS_H
#define NORV_SIM_PRELOAD_TEE_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

namespace norv_sim {
namespace preload {
namespace tee {

constexpr int kMaxContexts = 256;
constexpr int kMaxSessions = 64;  // per context
constexpr int kMaxShms = 4096;
constexpr int kMaxMaps = 4;       // mappings of one SHM_ALLOC descriptor

struct Context {
    bool used;
    int fd;
    uint32_t id;
    uint32_t gen_caps;
    uint32_t sessions[kMaxSessions];
    int num_sessions;
};

enum class ShmKind : uint8_t {
    alloc,   // SHM_ALLOC: driver memory that the caller maps
    user,    // SHM_REGISTER: the caller's own memory
    dmabuf,  // SHM_REGISTER_FD: a DMA-BUF
};

struct Shm {
    bool used;
    uint32_t id;
    uint32_t ctx;  // id of the context that made it
    ShmKind kind;
    uint64_t size;
    int own_fd;  // alloc: the memory; dmabuf: the driver's hold on the buffer; else -1
    void *mem;   // alloc: the driver's own mapping; user: the caller's address
    int fds;     // descriptors of this process that name it
    int busy;    // calls in the secure world that use it
    void *maps[kMaxMaps];  // the caller's mappings (alloc)
    int num_maps;
};

void lock();
void unlock();

// All below with the lock held.
Context *context_by_fd(int fd);
Context *context_by_id(uint32_t id);
Context *context_new(int fd);  // nullptr when the table is full
void context_free(Context *c);
bool context_owns(const Context *c, uint32_t session);
bool context_add_session(Context *c, uint32_t session);
void context_remove_session(Context *c, uint32_t session);

Shm *shm_by_fd(int fd);
Shm *shm_by_id(uint32_t id);
Shm *shm_new();
// Makes `fd` name the shm (one more descriptor).
void shm_bind_fd(Shm *s, int fd);
// Returns the shm that `fd` named (fd forgotten), or nullptr.
Shm *shm_unbind_fd(int fd);
// The shm whose mapping starts at `addr` (alloc only).
Shm *shm_by_map(void *addr);
// True when nothing holds it any more: no descriptor, mapping or call.
bool shm_unheld(const Shm *s);
void shm_free_slot(Shm *s);
int shms_of_context(uint32_t ctx);
// Mappings tracked, read without the lock (munmap's fast path).
int tracked_maps();
void add_tracked_maps(int delta);

// The kind of a descriptor without the lock: 0 none, 1 context, 2 shm.
int fd_kind(int fd);

}  // namespace tee
}  // namespace preload
}  // namespace norv_sim

#endif
