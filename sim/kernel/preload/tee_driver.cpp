// SPDX-License-Identifier: BSD-2-Clause
// The simulated TEE driver's descriptors: a TEE device opened becomes a
// context, closing it closes the context's sessions, and shared memory
// lives while a descriptor, a mapping or a running call holds it (an
// SHM_ALLOC buffer outlives the close of its descriptor while mapped).
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norv_sim_tee_device.h"
#include "tee_device_file.h"
#include "tee_driver.h"
#include "tee_driver_core.h"
#include "tee_secure_world.h"

namespace norv_sim {
namespace preload {
namespace tee {

void trace(const char *fmt, ...) {
    const norv_sim_tee_world *w = tee_world();
    if (w == nullptr) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    w->trace(line);
}

void Faults::add(const char *fmt, ...) {
    if (count_ == kMax) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(lines_[count_++], sizeof lines_[0], fmt, ap);
    va_end(ap);
}

void Faults::emit() {
    const norv_sim_tee_world *w = tee_world();
    for (int i = 0; w != nullptr && i < count_; ++i) w->fault(lines_[i]);
    count_ = 0;
}

void shm_drop_if_unheld(Shm *s) {
    if (!shm_unheld(s)) return;
    if (s->kind == ShmKind::alloc && s->mem != nullptr) syscall(SYS_munmap, s->mem, s->size);
    if (s->own_fd >= 0) syscall(SYS_close, s->own_fd);
    trace(s->kind == ShmKind::dmabuf ? "release shm=%u" : "shm_free shm=%u", s->id);
    if (const norv_sim_tee_world *w = tee_world()) w->shm_freed(s->id);
    shm_free_slot(s);
}

}  // namespace tee

namespace {

// What the device reports: the file's capabilities, or for a client
// device those of NORV_SIM_TEE_GEN_CAPS.
uint32_t device_caps(uint32_t file_caps) {
    if ((file_caps & NORV_SIM_TEE_CAP_PRIVILEGED) != 0) return file_caps;
    const char *env = std::getenv("NORV_SIM_TEE_GEN_CAPS");
    if (env == nullptr || *env == '\0') return file_caps;
    char *end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 0);
    return end != env && *end == '\0' && v <= UINT32_MAX ? static_cast<uint32_t>(v) : file_caps;
}

int errno_for(uint32_t result) {
    if (result == 0xFFFF000Cu) return ENOMEM;  // TEEC_ERROR_OUT_OF_MEMORY
    if (result == 0xFFFF0001u) return EACCES;  // TEEC_ERROR_ACCESS_DENIED
    return ENODEV;
}

using MunmapFn = int (*)(void *, size_t);
std::atomic<void *> g_next_munmap{nullptr};

int next_munmap(void *addr, size_t length) {
    void *p = g_next_munmap.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, "munmap");
        g_next_munmap.store(p, std::memory_order_release);
    }
    if (p == nullptr) return static_cast<int>(syscall(SYS_munmap, addr, length));
    return reinterpret_cast<MunmapFn>(p)(addr, length);
}

int find_libteec(struct dl_phdr_info *info, size_t, void *out) {
    const char *name = info->dlpi_name;
    const char *slash = name ? std::strrchr(name, '/') : nullptr;
    if (slash == nullptr || std::strncmp(slash + 1, "libteec.so", 10) != 0) return 0;
    *static_cast<const char **>(out) = name;
    return 1;
}

// A process that links OP-TEE's libteec and was given a trace file gets the
// simulator's exit line (its accounting at exit) also when it never opens a
// TEE device.
__attribute__((constructor)) void load_world_for_the_exit_line() {
    const char *trace_file = std::getenv("NORV_SIM_TEE_TRACE");
    if (trace_file == nullptr || *trace_file == '\0') return;
    const char *libteec = nullptr;
    dl_iterate_phdr(find_libteec, &libteec);
    if (libteec != nullptr) tee_world();
}

}  // namespace

int tee_opened(const char *path, int fd) {
    if (fd < 0 || !tee_device_name(path)) return fd;
    uint32_t file_caps = 0;
    {
        const int saved = errno;
        const bool is_device = tee_device_read_fd(fd, &file_caps);
        errno = saved;
        if (!is_device) return fd;
    }
    const norv_sim_tee_world *w = tee_world();
    int err = w == nullptr ? ENODEV : 0;
    uint32_t result = 0, origin = 0;
    if (err == 0 && w->take_fail(NORV_SIM_TEE_WORLD_FAIL_INITIALIZE, 0, &result, &origin)) err = errno_for(result);
    uint32_t id = 0;
    if (err == 0) {
        tee::lock();
        tee::Context *c = tee::context_new(fd);
        if (c == nullptr) {
            err = ENOMEM;
        } else {
            c->id = id = w->context_opened();
            c->gen_caps = device_caps(file_caps);
        }
        tee::unlock();
    }
    // The injected result, or the driver's errno.
    char shown[24];
    if (err == 0 || result != 0)
        std::snprintf(shown, sizeof shown, "0x%x", result);
    else
        std::snprintf(shown, sizeof shown, "-%d", err);
    tee::trace("initialize ctx=%u name=%s result=%s", id, path, shown);
    if (err != 0) {
        syscall(SYS_close, fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool tee_fd(int fd) { return tee::fd_kind(fd) != 0; }

void tee_closing(int fd) {
    if (!tee_fd(fd)) return;
    const norv_sim_tee_world *w = tee_world();
    tee::Faults faults;
    tee::lock();
    if (tee::Context *c = tee::context_by_fd(fd)) {
        const uint32_t id = c->id;
        const int sessions = c->num_sessions;
        // The kernel closes what the context still has open; on a board
        // they leak until then.
        for (int i = 0; i < c->num_sessions; ++i)
            if (w != nullptr) w->close_session(c->sessions[i]);
        const int shms = tee::shms_of_context(id);
        if (sessions != 0 || shms != 0)
            faults.add("finalize ctx=%u with sessions=%d shms=%d live", id, sessions, shms);
        tee::context_free(c);
        if (w != nullptr) w->context_closed(id);
        tee::trace("finalize ctx=%u", id);
    } else if (tee::Shm *s = tee::shm_unbind_fd(fd)) {
        tee::shm_drop_if_unheld(s);
    }
    tee::unlock();
    faults.emit();
}

int tee_mmap_check(int fd, size_t length, off_t offset) {
    if (fd < 0 || tee::fd_kind(fd) != 2) return 0;
    int err = 0;
    tee::lock();
    const tee::Shm *s = tee::shm_by_fd(fd);
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t pages = s != nullptr ? (s->size + page - 1) / page : 0;
    // Only driver memory can be mapped, and only within the buffer.
    if (s == nullptr || s->kind != tee::ShmKind::alloc || offset < 0 || static_cast<uint64_t>(offset) % page != 0 || length == 0 ||
        static_cast<uint64_t>(offset) / page + (length + page - 1) / page > pages)
        err = EINVAL;
    else if (s->num_maps == tee::kMaxMaps)
        err = ENOMEM;
    tee::unlock();
    return err;
}

void tee_mapped(int fd, void *addr, size_t) {
    if (fd < 0 || tee::fd_kind(fd) != 2) return;
    tee::lock();
    if (tee::Shm *s = tee::shm_by_fd(fd); s != nullptr && s->num_maps < tee::kMaxMaps) {
        s->maps[s->num_maps++] = addr;
        tee::add_tracked_maps(1);
    }
    tee::unlock();
}

}  // namespace preload
}  // namespace norv_sim

using namespace norv_sim::preload;

// The unmap and the end of its hold on the shm are one step, as the kernel
// drops a mapping's file reference in the unmap itself: once the range is
// free, another thread's mmap may be given the same address for its own
// shm, and the hold of that address must then still be this one's.
extern "C" __attribute__((visibility("default"))) int munmap(void *addr, size_t length) noexcept {
    if (tee::tracked_maps() == 0) return next_munmap(addr, length);
    tee::lock();
    const int rc = next_munmap(addr, length);
    if (rc == 0) {
        if (tee::Shm *s = tee::shm_by_map(addr)) {
            for (int i = 0; i < s->num_maps; ++i) {
                if (s->maps[i] != addr) continue;
                s->maps[i] = s->maps[--s->num_maps];
                tee::add_tracked_maps(-1);
                break;
            }
            tee::shm_drop_if_unheld(s);
        }
    }
    tee::unlock();
    return rc;
}
