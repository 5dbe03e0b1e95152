// SPDX-License-Identifier: BSD-2-Clause
#include "tee_objects.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace norv_sim {
namespace preload {
namespace tee {
namespace {

// Descriptor numbers past this are never simulated TEE descriptors.
constexpr int kMaxFd = 1 << 16;
// These are the values fd_kind() returns, so they must agree with the numbers given in the header.
// kNone has to be 0 because g_kind starts out zero-filled.
constexpr uint8_t kNone = 0, kContext = 1, kShm = 2;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Context g_contexts[kMaxContexts];
Shm g_shms[kMaxShms];
std::atomic<uint8_t> g_kind[kMaxFd];
// Valid only while g_kind of the same descriptor is not kNone; unbinding leaves the old index
// behind.
int32_t g_slot[kMaxFd];  // index into g_contexts or g_shms, under the lock
std::atomic<int> g_tracked_maps{0};

bool in_range(int fd) { return fd >= 0 && fd < kMaxFd; }

}  // namespace

void lock() { pthread_mutex_lock(&g_lock); }
void unlock() { pthread_mutex_unlock(&g_lock); }

// The acquire load pairs with the release stores to g_kind, so a caller that sees a kind also sees
// the slot index stored before it.
int fd_kind(int fd) { return in_range(fd) ? g_kind[fd].load(std::memory_order_acquire) : kNone; }

Context *context_by_fd(int fd) {
    if (fd_kind(fd) != kContext) return nullptr;
    return &g_contexts[g_slot[fd]];
}

Context *context_by_id(uint32_t id) {
    for (Context &c : g_contexts)
        if (c.used && c.id == id) return &c;
    return nullptr;
}

Context *context_new(int fd) {
    if (!in_range(fd)) return nullptr;
    for (int i = 0; i < kMaxContexts; ++i) {
        Context &c = g_contexts[i];
        if (c.used) continue;
        // The slot may have held a freed context, whose session count would otherwise carry over.
        // id and gen_caps are 0 until the caller sets them.
        std::memset(&c, 0, sizeof c);
        c.used = true;
        c.fd = fd;
        // The slot goes in before the kind, since the kind is what makes the descriptor visible to
        // fd_kind() without the lock.
        g_slot[fd] = i;
        g_kind[fd].store(kContext, std::memory_order_release);
        return &c;
    }
    return nullptr;
}

void context_free(Context *c) {
    if (in_range(c->fd)) g_kind[c->fd].store(kNone, std::memory_order_release);
    c->used = false;
}

bool context_owns(const Context *c, uint32_t session) {
    for (int i = 0; i < c->num_sessions; ++i)
        if (c->sessions[i] == session) return true;
    return false;
}

bool context_add_session(Context *c, uint32_t session) {
    if (c->num_sessions == kMaxSessions) return false;
    c->sessions[c->num_sessions++] = session;
    return true;
}

void context_remove_session(Context *c, uint32_t session) {
    for (int i = 0; i < c->num_sessions; ++i) {
        if (c->sessions[i] != session) continue;
        // The last session fills the gap, so order is not kept: removing 5 from {5, 7, 9} leaves
        // {9, 7}.
        c->sessions[i] = c->sessions[--c->num_sessions];
        return;
    }
}

Shm *shm_by_fd(int fd) {
    if (fd_kind(fd) != kShm) return nullptr;
    return &g_shms[g_slot[fd]];
}

Shm *shm_by_id(uint32_t id) {
    for (Shm &s : g_shms)
        if (s.used && s.id == id) return &s;
    return nullptr;
}

Shm *shm_new() {
    for (Shm &s : g_shms) {
        if (s.used) continue;
        std::memset(&s, 0, sizeof s);
        s.used = true;
        // The wipe leaves 0 here, which is a valid descriptor number, so "none" needs -1.
        s.own_fd = -1;
        return &s;
    }
    return nullptr;
}

void shm_bind_fd(Shm *s, int fd) {
    if (!in_range(fd)) return;
    g_slot[fd] = static_cast<int32_t>(s - g_shms);
    g_kind[fd].store(kShm, std::memory_order_release);
    ++s->fds;
}

// Only drops the descriptor's hold. The slot stays in use, even at zero holds, until
// shm_free_slot().
Shm *shm_unbind_fd(int fd) {
    Shm *s = shm_by_fd(fd);
    if (s == nullptr) return nullptr;
    g_kind[fd].store(kNone, std::memory_order_release);
    --s->fds;
    return s;
}

Shm *shm_by_map(void *addr) {
    for (Shm &s : g_shms) {
        if (!s.used) continue;
        for (int i = 0; i < s.num_maps; ++i)
            if (s.maps[i] == addr) return &s;
    }
    return nullptr;
}

bool shm_unheld(const Shm *s) { return s->fds == 0 && s->num_maps == 0 && s->busy == 0; }

void shm_free_slot(Shm *s) { s->used = false; }

int shms_of_context(uint32_t ctx) {
    int n = 0;
    // Each match adds 1, as the condition converts to 0 or 1.
    for (const Shm &s : g_shms) n += s.used && s.ctx == ctx;
    return n;
}

int tracked_maps() { return g_tracked_maps.load(std::memory_order_acquire); }
void add_tracked_maps(int delta) { g_tracked_maps.fetch_add(delta, std::memory_order_acq_rel); }

}  // namespace tee
}  // namespace preload
}  // namespace norv_sim
