// SPDX-License-Identifier: BSD-2-Clause
// fstat of a renumbered file reports the inode number it was given, as a
// machine that has run long enough eventually hands a file of one file
// system the inode number of a file of another: a tmpfs file can then share
// a simulated dma-buf's inode number (a memfd's comes from the kernel's
// machine-wide counter, far ahead of any fresh tmpfs). st_dev and everything
// else stay as the kernel reported them. The table holds the files of this
// process only; an entry is written once and never removed (tmpfs does not
// hand out an inode number twice in one mount).
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "real_libc.h"

namespace norv_sim {
namespace preload {
namespace {

struct Renumbered {
    std::atomic<bool> ready;
    dev_t dev;
    ino_t ino;
    ino_t reported;
};

constexpr int kTableSize = 64;
Renumbered g_table[kTableSize];
std::atomic<int> g_used{0};

// The next fstat answers: libc's, or a sanitizer runtime's in front of it,
// which then sees the program's call exactly as it would on a board (a
// dma-buf's descriptor comes from an ioctl there too, unseen by it).
template <typename Stat>
int renumbered_stat(Sym sym, int fd, Stat *buf) {
    using Fn = int (*)(int, Stat *);
    Fn next = real<Fn>(sym);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int rc = next(fd, buf);
    if (rc != 0) return rc;
    const int used = g_used.load(std::memory_order_acquire);
    for (int i = 0; i < used && i < kTableSize; ++i) {
        const Renumbered &r = g_table[i];
        if (r.ready.load(std::memory_order_acquire) && r.dev == buf->st_dev && r.ino == buf->st_ino) {
            buf->st_ino = r.reported;
            break;
        }
    }
    return rc;
}

}  // namespace
}  // namespace preload
}  // namespace norv_sim

using norv_sim::preload::Sym;

// Reached with dlsym by norv_sim_file_with_inode (the platform library): from
// now on, fstat in this process reports inode number `reported` for the file
// (`dev`, `ino`). 0, or -1 with ENOSPC when the table is full.
extern "C" __attribute__((visibility("default"))) int norv_sim_preload_renumber_inode(dev_t dev, ino_t ino,
                                                                                     ino_t reported) noexcept {
    using namespace norv_sim::preload;
    const int i = g_used.fetch_add(1, std::memory_order_acq_rel);
    if (i >= kTableSize) {
        errno = ENOSPC;
        return -1;
    }
    g_table[i].dev = dev;
    g_table[i].ino = ino;
    g_table[i].reported = reported;
    g_table[i].ready.store(true, std::memory_order_release);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat *buf) noexcept {
    return norv_sim::preload::renumbered_stat(Sym::fstat, fd, buf);
}

extern "C" __attribute__((visibility("default"))) int fstat64(int fd, struct stat64 *buf) noexcept {
    return norv_sim::preload::renumbered_stat(Sym::fstat64, fd, buf);
}
