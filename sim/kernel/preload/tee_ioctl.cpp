// SPDX-License-Identifier: BSD-2-Clause
// The TEE driver's ioctls (Linux include/uapi/linux/tee.h) as the kernel's
// TEE core and its OP-TEE driver answer them: argument records copied in
// and out of the caller's memory, their lengths, the parameter attributes,
// shared memory ids of the calling context, offset + size within the shm,
// TEE_MEMREF_NULL only with the capability, and sessions of the calling
// context only. Results of the secure world come back in the record
// (ret, ret_origin), refusals of the driver as errno.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norv_sim_platform.h"
#include "real_libc.h"
#include "tee_driver.h"
#include "tee_driver_core.h"
#include "tee_secure_world.h"
#include "tee_uapi.h"

namespace norv_sim {
namespace preload {
namespace {

using tee::Context;
using tee::Shm;
using tee::ShmKind;

int fail(int err) {
    errno = err;
    return -1;
}

// What SHM_REGISTER_FD answers in `flags`: the kernel's own flags of the new
// shared memory, which user space does not interpret (libteec ignores them).
constexpr uint32_t kShmFlagsDmaBuf = 0x10;

// A descriptor that names a shm: an empty memfd for registrations, which
// cannot be mapped; `mem_fd` itself (duplicated) for SHM_ALLOC.
int new_shm_descriptor(int mem_fd) {
    if (mem_fd >= 0) return static_cast<int>(syscall(SYS_fcntl, mem_fd, F_DUPFD, 0));
    return memfd_create("norv-tee-shm", 0);
}

// Registers a new shm with descriptor `fd`; -1 with errno when full.
int publish(Shm *s, int fd, const norv_sim_tee_world *w) {
    if (fd < 0) return -1;
    s->id = w->shm_created();
    tee::shm_bind_fd(s, fd);
    return fd;
}

// alloc_pages_exact() serves at most 2^MAX_PAGE_ORDER pages, the order
// arm64 defaults to for its page size (x86_64's is 10 as well): 4 MiB with
// 4 KiB pages, 32 MiB with 16 KiB, 512 MiB with 64 KiB.
uint64_t max_alloc_pages(uint64_t page) {
    const int order = page == (64u << 10) ? 13 : page == (16u << 10) ? 11 : 10;
    return uint64_t{1} << order;
}

int shm_alloc(Context *c, void *arg, const norv_sim_tee_world *w) {
    norv::TeeShmAllocData data;
    if (!copy_from_caller(&data, arg, sizeof data)) return fail(EFAULT);
    if (data.flags != 0) return fail(EINVAL);  // tee_ioctl_shm_alloc()
    // tee_dyn_shm_alloc_helper(): whole pages, none (a size of 0, or one
    // that wraps when rounded up) is EINVAL; then alloc_pages_exact().
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t rounded = (data.size + page - 1) & ~(page - 1);
    if (rounded == 0) return fail(EINVAL);
    if (rounded / page > max_alloc_pages(page)) return fail(ENOMEM);
    int mem_fd = memfd_create("norv-tee-shm", MFD_CLOEXEC);
    void *mem = MAP_FAILED;
    if (mem_fd >= 0 && ftruncate(mem_fd, static_cast<off_t>(rounded)) == 0)
        mem = reinterpret_cast<void *>(
            syscall(SYS_mmap, nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd, 0));
    tee::lock();
    Shm *s = mem != MAP_FAILED ? tee::shm_new() : nullptr;
    int fd = -1;
    if (s != nullptr) {
        s->ctx = c->id;
        s->kind = ShmKind::alloc;
        s->size = rounded;
        s->own_fd = mem_fd;
        s->mem = mem;
        fd = publish(s, new_shm_descriptor(mem_fd), w);
        if (fd < 0) tee::shm_free_slot(s);
    }
    if (fd >= 0) {
        data.id = static_cast<int32_t>(s->id);
        data.size = rounded;
        tee::trace("shm_alloc ctx=%u shm=%u size=%llu", c->id, s->id, static_cast<unsigned long long>(rounded));
    }
    tee::unlock();
    if (fd < 0) {
        if (mem != MAP_FAILED) syscall(SYS_munmap, mem, rounded);
        if (mem_fd >= 0) syscall(SYS_close, mem_fd);
        return fail(ENOMEM);
    }
    if (!copy_to_caller(arg, &data, sizeof data)) return fail(EFAULT);
    return fd;
}

// Whether the caller may write the page at `p` (the kernel pins registered
// memory for writing). The page is probed with an atomic add of 0
// (FUTEX_WAKE_OP), which needs write access to the page but changes nothing,
// even under a concurrent writer.
bool caller_page_writable(uint64_t p) {
    constexpr int kAddZero = FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0);
    auto *word = reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(p));
    return syscall(SYS_futex, word, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 0, nullptr, word, kAddZero) >= 0;
}

// register_shm_helper() pins [addr, addr + length) for writing with
// iov_iter_extract_pages(): nothing to pin (length 0) is ENOMEM; a first
// page that cannot be pinned is EFAULT; fewer pages than the range spans
// (a later page missing or read-only) is ENOMEM. 0 when all are pinned.
int pin_caller_range(uint64_t addr, uint64_t length) {
    if (length == 0) return ENOMEM;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    unsigned char probe;
    for (uint64_t p = addr & ~(page - 1); p < addr + length; p += page) {
        const uint64_t at = p < addr ? addr : p;
        if (!copy_from_caller(&probe, reinterpret_cast<const void *>(at), 1) || !caller_page_writable(p))
            return p <= addr ? EFAULT : ENOMEM;
    }
    return 0;
}

int shm_register(Context *c, void *arg, const norv_sim_tee_world *w) {
    norv::TeeShmRegisterData data;
    if (!copy_from_caller(&data, arg, sizeof data)) return fail(EFAULT);
    int err = 0;
    if (data.flags != 0) err = EINVAL;                          // tee_ioctl_shm_register()
    else if (data.addr + data.length < data.addr) err = EFAULT;  // tee_shm_register_user_buf(): access_ok()
    // Read-only memory cannot be pinned for writing: OP-TEE's library then
    // registers a shadow copy of its own instead.
    else err = pin_caller_range(data.addr, data.length);
    // optee_shm_register(): an OP-TEE without dynamic shared memory refuses
    // the registration; the supplicant's memory never goes to OP-TEE.
    if (err == 0 && (c->gen_caps & (norv::kTeeGenCapRegMem | norv::kTeeGenCapPrivileged)) == 0) err = EINVAL;
    int fd = -1;
    uint32_t id = 0;
    tee::lock();
    Shm *s = err == 0 ? tee::shm_new() : nullptr;
    if (s != nullptr) {
        s->ctx = c->id;
        s->kind = ShmKind::user;
        s->size = data.length;
        s->mem = reinterpret_cast<void *>(static_cast<uintptr_t>(data.addr));
        fd = publish(s, new_shm_descriptor(-1), w);
        if (fd < 0) tee::shm_free_slot(s);
        else id = s->id;
    }
    if (err == 0 && fd < 0) err = ENOMEM;
    tee::trace("shm_register ctx=%u shm=%u size=%llu result=%s%d", c->id, id,
               static_cast<unsigned long long>(data.length), err == 0 ? "0x" : "-", err);
    tee::unlock();
    if (err != 0) return fail(err);
    data.id = static_cast<int32_t>(id);
    if (!copy_to_caller(arg, &data, sizeof data)) return fail(EFAULT);
    return fd;
}

// Which DMA-BUFs SHM_REGISTER_FD takes. Mainline's tee_heap_update_from_dma_buf()
// takes only buffers of the TEE's own heaps (it compares the DMA-BUF's ops
// with its own); NORV_SIM_TEE_REGISTER_FD=contiguous models the kernels,
// older or vendors', that take any buffer of one physically contiguous range.
bool registers(const norv_sim_dmabuf_info &info) {
    const char *profile = std::getenv("NORV_SIM_TEE_REGISTER_FD");
    if (profile != nullptr && std::strcmp(profile, "contiguous") == 0) return info.is_contiguous != 0;
    return info.is_tee_heap != 0;
}

int shm_register_fd(Context *c, void *arg, const norv_sim_tee_world *w) {
    norv::TeeShmRegisterFdData data;
    if (!copy_from_caller(&data, arg, sizeof data)) return fail(EFAULT);
    int err = 0;
    norv_sim_dmabuf_info info{};
    bool identified = false;
    uint32_t result = 0, origin = 0;
    // tee_shm_register_fd() takes the descriptor as an int: the upper half
    // of the record's 64 bits is dropped.
    const int buffer = static_cast<int>(static_cast<uint32_t>(data.fd));
    // tee_ioctl_shm_register_fd() answers EINVAL for flags and for every
    // refusal of tee_shm_register_fd(): dma_buf_get() of a descriptor that
    // is not open (fget() passes over O_PATH descriptors too) or no DMA-BUF,
    // a buffer the TEE does not take, and any failure of the registration
    // itself.
    const long status_flags = buffer < 0 ? -1 : syscall(SYS_fcntl, buffer, F_GETFL);
    if (data.flags != 0 || status_flags < 0 || (status_flags & O_PATH) != 0) {
        err = EINVAL;
    } else if (w->take_fail(NORV_SIM_TEE_WORLD_FAIL_REGISTER, 0, &result, &origin)) {
        err = EINVAL;
    } else {
        const int saved = errno;
        identified = norv_sim_dmabuf_identify(buffer, &info) == 0;
        errno = saved;
        if (!identified || !registers(info)) err = EINVAL;
    }
    int fd = -1;
    uint32_t id = 0;
    if (err == 0) {
        const int own = static_cast<int>(syscall(SYS_fcntl, buffer, F_DUPFD_CLOEXEC, 0));
        // The kernel's registration needs one descriptor, the one it returns:
        // a process out of them gets that allocation's EMFILE or ENFILE.
        int fd_err = own < 0 ? errno : 0;
        tee::lock();
        Shm *s = own >= 0 ? tee::shm_new() : nullptr;
        if (s != nullptr) {
            s->ctx = c->id;
            s->kind = ShmKind::dmabuf;
            s->size = info.size;
            s->own_fd = own;
            const int shm_fd = new_shm_descriptor(-1);
            if (shm_fd < 0) fd_err = errno;
            fd = publish(s, shm_fd, w);
            if (fd < 0) tee::shm_free_slot(s);
            else id = s->id;
        }
        tee::unlock();
        if (fd < 0) {
            if (own >= 0) syscall(SYS_close, own);
            err = fd_err == EMFILE || fd_err == ENFILE ? fd_err : EINVAL;
        }
    }
    tee::trace("register ctx=%u shm=%u fd=%lld flags=0x%x size=%llu heap=%s result=%s%d", c->id, id,
               static_cast<long long>(data.fd), data.flags,
               identified ? static_cast<unsigned long long>(info.size) : 0ull, identified ? info.heap : "-",
               err == 0 ? "0x" : "-", err);
    if (err != 0) return fail(err);
    data.id = static_cast<int32_t>(id);
    data.size = info.size;
    data.flags = kShmFlagsDmaBuf;
    if (!copy_to_caller(arg, &data, sizeof data)) return fail(EFAULT);
    return fd;
}

// ---- OPEN_SESSION and INVOKE -------------------------------------------------

// As many as the largest record can carry (INVOKE's header is the shorter).
constexpr uint32_t kMaxParams = (norv::kTeeMaxArgSize - sizeof(norv::TeeInvokeArg)) / sizeof(norv::TeeParam);
// optee_get_msg_arg(): OP-TEE's message takes MAX_ARG_PARAM_COUNT (6)
// parameters; OPEN_SESSION puts 2 meta parameters of its own first.
constexpr uint32_t kOpteeMaxParams = 6;
constexpr uint32_t kOpenSessionMetaParams = 2;

// One call's arguments: the record and its parameters as copied in, and
// what the secure world is given.
struct Call {
    unsigned char record[norv::kTeeMaxArgSize];
    size_t header;
    uint32_t num_params;
    norv::TeeParam *params;
    norv_sim_tee_world_param world[kOpteeMaxParams];
    Shm *held[kMaxParams];
    char described[4][96];
};

// tee_ioctl_buf_data, then the record: `header` bytes and num_params
// parameters, exactly buf_len in all.
int copy_call_in(void *arg, size_t header, Call *call, const void **user_record) {
    call->num_params = 0;
    for (char *d : call->described) std::snprintf(d, sizeof call->described[0], "none");
    norv::TeeBufData buf;
    if (!copy_from_caller(&buf, arg, sizeof buf)) return EFAULT;
    if (buf.buf_len > norv::kTeeMaxArgSize || buf.buf_len < header) return EINVAL;
    *user_record = reinterpret_cast<const void *>(static_cast<uintptr_t>(buf.buf_ptr));
    if (!copy_from_caller(call->record, *user_record, buf.buf_len)) return EFAULT;
    uint32_t num_params;
    std::memcpy(&num_params, call->record + header - sizeof num_params, sizeof num_params);
    if (header + uint64_t{num_params} * sizeof(norv::TeeParam) != buf.buf_len) return EINVAL;
    call->header = header;
    call->num_params = num_params;
    for (uint32_t i = 0; i < num_params; ++i) call->held[i] = nullptr;
    call->params = reinterpret_cast<norv::TeeParam *>(call->record + header);
    return 0;
}

void describe(Call *call, uint32_t i, const char *fmt, unsigned long long x, unsigned long long y,
              unsigned long long z) {
    if (i < 4) std::snprintf(call->described[i], sizeof call->described[i], fmt, x, y, z);
}

// params_from_user() of the TEE core, with the lock held: attribute bits,
// types the core knows, and for a memref the shm it names (held for the
// call). The id is an int there: the upper half of `c` is dropped.
int core_params(Context *c, Call *call, const char *what, uint32_t what_id, tee::Faults *faults) {
    for (uint32_t i = 0; i < call->num_params; ++i) {
        const norv::TeeParam &p = call->params[i];
        if ((p.attr & ~norv::kTeeParamAttrMask) != 0) return EINVAL;
        const uint64_t type = p.attr & norv::kTeeParamAttrTypeMask;
        if (type <= norv::kTeeParamAttrValueInout) continue;
        if (type >= norv::kTeeParamAttrUbufInput && type <= norv::kTeeParamAttrUbufInout) {
            if (p.a + p.b < p.a) return EFAULT;  // access_ok()
            continue;
        }
        if (type >= norv::kTeeParamAttrObjrefInput && type <= norv::kTeeParamAttrObjrefInout) continue;
        if (!norv::tee_param_is_memref(type)) return EINVAL;
        // param_from_user_memref()
        if (p.c == norv::kTeeMemrefNull) {
            if ((c->gen_caps & norv::kTeeGenCapMemrefNull) == 0) return EINVAL;
            continue;
        }
        const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(p.c));
        Shm *s = id > 0 ? tee::shm_by_id(static_cast<uint32_t>(id)) : nullptr;  // tee_shm_get_from_id()
        if (s == nullptr) {
            faults->add("%s=%u p%u shm=%llu not live", what, what_id, i, static_cast<unsigned long long>(p.c));
            return EINVAL;
        }
        if (s->ctx != c->id) return EINVAL;
        if (p.a + p.b < p.a || p.a + p.b > s->size) return EINVAL;
        ++s->busy;
        call->held[i] = s;
    }
    return 0;
}

// optee_to_msg_param() of OP-TEE's driver: only the attributes of the
// plain value and memref types (META included in the comparison, so a
// parameter marked META is refused); the secure world's parameters.
int optee_params(Call *call) {
    for (uint32_t i = 0; i < call->num_params; ++i) {
        const norv::TeeParam &p = call->params[i];
        norv_sim_tee_world_param &w = call->world[i];
        std::memset(&w, 0, sizeof w);
        w.dmabuf_fd = -1;
        w.attr = p.attr;
        if (p.attr == norv::kTeeParamAttrNone) continue;
        if (p.attr >= norv::kTeeParamAttrValueInput && p.attr <= norv::kTeeParamAttrValueInout) {
            // params_from_user() copies in the values of inputs only.
            if (p.attr != norv::kTeeParamAttrValueOutput) {
                w.a = p.a;
                w.b = p.b;
                w.c = p.c;
            }
            describe(call, i, "value", 0, 0, 0);
            continue;
        }
        if (!norv::tee_param_is_memref(p.attr)) return EINVAL;
        w.b = p.b;
        const Shm *s = call->held[i];
        if (s == nullptr) {
            w.null_buffer = 1;
            describe(call, i, "null:size=%llu", p.b, 0, 0);
        } else if (s->kind == ShmKind::dmabuf) {
            w.dmabuf_fd = s->own_fd;
            w.offset = p.a;
            describe(call, i, "reg:shm=%llu:size=%llu:offset=%llu", s->id, p.b, p.a);
        } else {
            w.mem = static_cast<unsigned char *>(s->mem) + p.a;
            describe(call, i, "tmp:size=%llu", p.b, 0, 0);
        }
    }
    return 0;
}

void release_params(Call *call) {
    tee::lock();
    for (uint32_t i = 0; i < call->num_params; ++i) {
        Shm *s = call->held[i];
        if (s == nullptr) continue;
        --s->busy;
        tee::shm_drop_if_unheld(s);
        call->held[i] = nullptr;
    }
    tee::unlock();
}

// params_to_user(): output values and output sizes.
void answer_params(Call *call) {
    for (uint32_t i = 0; i < call->num_params; ++i) {
        norv::TeeParam &p = call->params[i];
        const norv_sim_tee_world_param &w = call->world[i];
        if (!norv::tee_param_is_output(w.attr)) continue;
        if (norv::tee_param_is_memref(w.attr)) {
            p.b = w.b;
        } else {
            p.a = w.a;
            p.b = w.b;
            p.c = w.c;
        }
    }
}

uint32_t attr_nibbles(const Call &call) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < call.num_params && i < 8; ++i)
        out |= static_cast<uint32_t>(call.params[i].attr & 0xf) << (4 * i);
    return out;
}

void uuid_text(const uint8_t *u, char *out, size_t cap) {
    std::snprintf(out, cap, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                  u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

// in_egroup_p(): the caller's effective group or one of its supplementary
// groups.
bool in_caller_groups(gid_t gid) {
    if (gid == static_cast<gid_t>(-1)) return false;  // make_kgid(): no such group
    if (getegid() == gid) return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// tee_session_calc_client_uuid(): the login methods the kernel can name a
// client for. PUBLIC (and REE_KERNEL, refused before) need nothing; USER
// is the caller's uid; GROUP a group the caller is in (else EPERM); every
// other method, the application ones included, is EINVAL.
int client_login(const norv::TeeOpenSessionArg &a) {
    if (a.clnt_login == norv::kTeeLoginPublic || a.clnt_login == norv::kTeeLoginUser) return 0;
    if (a.clnt_login != norv::kTeeLoginGroup) return EINVAL;
    gid_t gid;
    std::memcpy(&gid, a.clnt_uuid, sizeof gid);
    return in_caller_groups(gid) ? 0 : EPERM;
}

int open_session(Context *c, void *arg, const norv_sim_tee_world *w) {
    static_assert(sizeof(Call) < 8192, "call record on the stack");
    Call call;
    const void *user = nullptr;
    tee::Faults faults;
    int err = copy_call_in(arg, sizeof(norv::TeeOpenSessionArg), &call, &user);
    norv::TeeOpenSessionArg a{};
    if (err == 0) std::memcpy(&a, call.record, sizeof a);
    char uuid[40] = "null";
    if (err == 0) uuid_text(a.uuid, uuid, sizeof uuid);
    // tee_ioctl_open_session(): the parameters, then the login range of the
    // kernel's own clients; optee_open_session(): the message's parameter
    // count, the client's identity, the parameters' types.
    if (err == 0) {
        tee::lock();
        err = core_params(c, &call, "open_session ctx", c->id, &faults);
        tee::unlock();
    }
    if (err == 0 && a.clnt_login >= norv::kTeeLoginReeKernelMin && a.clnt_login <= norv::kTeeLoginReeKernelMax) err = EPERM;
    if (err == 0 && call.num_params + kOpenSessionMetaParams > kOpteeMaxParams) err = EINVAL;
    if (err == 0) err = client_login(a);
    if (err == 0) err = optee_params(&call);
    uint32_t session = 0;
    if (err == 0) {
        a.ret_origin = 0;
        if (!w->take_fail(NORV_SIM_TEE_WORLD_FAIL_OPEN_SESSION, 0, &a.ret, &a.ret_origin))
            a.ret = w->open_session(c->id, a.uuid, a.clnt_login, call.world, call.num_params, &session,
                                    &a.ret_origin);
        if (a.ret == 0) {
            tee::lock();
            const bool kept = tee::context_add_session(c, session);
            tee::unlock();
            if (!kept) {
                w->close_session(session);
                session = 0;
                err = ENOMEM;
            }
        }
    }
    if (err == 0) {
        a.session = session;
        answer_params(&call);
        std::memcpy(call.record, &a, sizeof a);
        if (!copy_to_caller(const_cast<void *>(user), call.record, call.header + call.num_params * sizeof(norv::TeeParam)))
            err = EFAULT;
    }
    release_params(&call);
    if (err == 0)
        tee::trace("open_session ctx=%u session=%u uuid=%s login=%u result=0x%x origin=%u", c->id, session, uuid,
                   a.clnt_login, a.ret, a.ret_origin);
    else
        tee::trace("open_session ctx=%u session=0 uuid=%s login=%u result=-%d origin=0", c->id, uuid, a.clnt_login,
                   err);
    faults.emit();
    return err == 0 ? 0 : fail(err);
}

int invoke(Context *c, void *arg, const norv_sim_tee_world *w) {
    Call call;
    const void *user = nullptr;
    tee::Faults faults;
    int err = copy_call_in(arg, sizeof(norv::TeeInvokeArg), &call, &user);
    norv::TeeInvokeArg a{};
    if (err == 0) std::memcpy(&a, call.record, sizeof a);
    // tee_ioctl_invoke(): the parameters; optee_invoke_func(): the session,
    // the message's parameter count, the parameters' types.
    if (err == 0) {
        tee::lock();
        err = core_params(c, &call, "invoke session", a.session, &faults);
        if (err == 0 && !tee::context_owns(c, a.session)) {
            faults.add("invoke session=%u not live", a.session);
            err = EINVAL;
        }
        tee::unlock();
    }
    if (err == 0 && call.num_params > kOpteeMaxParams) err = EINVAL;
    if (err == 0) err = optee_params(&call);
    if (err == 0) {
        a.ret_origin = 0;
        if (!w->take_fail(NORV_SIM_TEE_WORLD_FAIL_INVOKE, a.func, &a.ret, &a.ret_origin))
            a.ret = w->invoke(a.session, a.func, call.world, call.num_params, &a.ret_origin);
        answer_params(&call);
        std::memcpy(call.record, &a, sizeof a);
        if (!copy_to_caller(const_cast<void *>(user), call.record, call.header + call.num_params * sizeof(norv::TeeParam)))
            err = EFAULT;
    }
    release_params(&call);
    char result[24];
    std::snprintf(result, sizeof result, err == 0 ? "0x%x" : "-%u", err == 0 ? a.ret : static_cast<unsigned>(err));
    tee::trace("invoke session=%u cmd=%u types=0x%x result=%s origin=%u p0=%s p1=%s p2=%s p3=%s", a.session, a.func,
               err == 0 ? attr_nibbles(call) : 0u, result, err == 0 ? a.ret_origin : 0u, call.described[0],
               call.described[1], call.described[2], call.described[3]);
    faults.emit();
    return err == 0 ? 0 : fail(err);
}

int close_session(Context *c, void *arg, const norv_sim_tee_world *w) {
    norv::TeeCloseSessionArg a;
    if (!copy_from_caller(&a, arg, sizeof a)) return fail(EFAULT);
    tee::Faults faults;
    tee::lock();
    const bool owned = tee::context_owns(c, a.session);
    if (owned) tee::context_remove_session(c, a.session);
    else faults.add("close_session session=%u not live", a.session);
    tee::unlock();
    if (owned) w->close_session(a.session);
    tee::trace("close_session session=%u", a.session);
    faults.emit();
    return owned ? 0 : fail(EINVAL);
}

int cancel(Context *c, void *arg) {
    norv::TeeCancelArg a;
    if (!copy_from_caller(&a, arg, sizeof a)) return fail(EFAULT);
    tee::lock();
    const bool owned = tee::context_owns(c, a.session);
    tee::unlock();
    // Commands here finish at once: there is never anything to cancel.
    tee::trace("cancel session=%u cancel_id=%u result=%s", a.session, a.cancel_id, owned ? "0x0" : "-22");
    return owned ? 0 : fail(EINVAL);
}

}  // namespace

int tee_ioctl(int fd, unsigned long request, void *arg) {
    const norv_sim_tee_world *w = tee_world();
    tee::lock();
    Context *c = tee::context_by_fd(fd);
    Context copy{};
    if (c != nullptr) copy = *c;
    tee::unlock();
    // Shared memory descriptors take no ioctl.
    if (c == nullptr) return fail(ENOTTY);
    if (w == nullptr) return fail(ENODEV);
    const bool privileged = (copy.gen_caps & norv::kTeeGenCapPrivileged) != 0;
    switch (request) {
    case norv::kTeeIocVersion: {
        const norv::TeeVersionData v = {norv::kTeeImplIdOptee, norv::kTeeOpteeCapTz, copy.gen_caps};
        return copy_to_caller(arg, &v, sizeof v) ? 0 : fail(EFAULT);
    }
    case norv::kTeeIocShmAlloc:
        return shm_alloc(&copy, arg, w);
    case norv::kTeeIocShmRegister:
        return shm_register(&copy, arg, w);
    case norv::kTeeIocShmRegisterFd:
        return shm_register_fd(&copy, arg, w);
    default:
        break;
    }
    // Sessions are for client devices; the supplicant's has none.
    if (privileged) return fail(EINVAL);
    switch (request) {
    case norv::kTeeIocOpenSession:
        return open_session(c, arg, w);
    case norv::kTeeIocInvoke:
        return invoke(c, arg, w);
    case norv::kTeeIocCloseSession:
        return close_session(c, arg, w);
    case norv::kTeeIocCancel:
        return cancel(c, arg);
    default:
        return fail(EINVAL);
    }
}

}  // namespace preload
}  // namespace norv_sim
