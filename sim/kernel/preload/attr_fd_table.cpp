// SPDX-License-Identifier: BSD-2-Clause
// Table of simulated attribute descriptors (see attr_fd_table.h).
#include "attr_fd_table.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace norv_sim {
namespace preload {
namespace {

// Descriptor numbers past this are never simulated.
constexpr int kMaxFd = 1 << 16;

// True only while the same index in g_entries holds a filled entry. Both change under g_lock, but
// the flag may be read without it.
std::atomic<bool> g_marked[kMaxFd];
AttrFd *g_entries[kMaxFd];  // malloc()ed, under g_lock
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

bool in_range(int fd) { return fd >= 0 && fd < kMaxFd; }

}  // namespace

bool attr_fd_marked(int fd) { return in_range(fd) && g_marked[fd].load(std::memory_order_acquire); }

void attr_fd_set(int fd, const AttrFd &entry) {
    if (!in_range(fd)) return;
    pthread_mutex_lock(&g_lock);
    // A number set again without a clear in between reuses its block. If malloc fails, the number
    // stays unmarked and its writes pass through as ordinary ones.
    if (g_entries[fd] == nullptr) g_entries[fd] = static_cast<AttrFd *>(std::malloc(sizeof(AttrFd)));
    if (g_entries[fd] != nullptr) {
        *g_entries[fd] = entry;
        g_marked[fd].store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_lock);
}

bool attr_fd_get(int fd, AttrFd *out) {
    if (!attr_fd_marked(fd)) return false;
    pthread_mutex_lock(&g_lock);
    // Another thread may have cleared the number since the unlocked check, so only this second
    // look, under the lock, allows the entry to be dereferenced.
    bool marked = g_marked[fd].load(std::memory_order_relaxed);
    if (marked) *out = *g_entries[fd];
    pthread_mutex_unlock(&g_lock);
    return marked;
}

void attr_fd_clear(int fd) {
    // Closing an ordinary descriptor ends here, without taking the lock.
    if (!attr_fd_marked(fd)) return;
    pthread_mutex_lock(&g_lock);
    g_marked[fd].store(false, std::memory_order_release);
    std::free(g_entries[fd]);
    g_entries[fd] = nullptr;
    pthread_mutex_unlock(&g_lock);
}

}  // namespace preload
}  // namespace norv_sim
