/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Simulated kernel side of the platform (sim/kernel): DMA-BUF heaps, the
 * sandbox with the fixed paths, kernel uevents and the VPU driver's sysfs
 * attributes. Used by tests, benchmarks and the demonstration; shipped code
 * never includes it.
 *
 * Processes that use the simulated devices run with the preload library
 * (libnorv_sim_preload.so) in LD_PRELOAD: it answers DMA_HEAP_IOCTL_ALLOC on
 * heap files, enforces dma-buf mmap rules, emulates sysfs stores on the
 * simulated attributes and marks the simulated kernel's uevents as coming
 * from the kernel. Everything else passes through to libc unchanged.
 */
#ifndef NORV_SIM_PLATFORM_H
#define NORV_SIM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sandbox -------------------------------------------------------------
 * Enters private user, mount and network namespaces (the user namespace maps
 * the caller to root; when the caller is real root every uid is mapped), and
 * mounts fresh tmpfs trees on /dev (null, zero, full, random, urandom and tty
 * bound back from the host, fd/stdin/stdout/stderr links, a tmpfs /dev/shm),
 * /sys and /lib/firmware. Creates the default heaps
 * /dev/dma_heap/vpu_private, vpu_protected (protected) and media_protected
 * (protected). Must be called while the process has one thread; returns 0 at
 * once when already inside (a child of a sandboxed process is). Nothing of
 * the host's /dev, /sys or /lib/firmware is written. Returns 0, or -1 with
 * errno and a message on stderr.
 */
int norv_sim_sandbox_enter(void);
/* 1 when this process runs inside the sandbox. */
int norv_sim_sandbox_active(void);
/* Empties /sys and /lib/firmware and recreates the default heaps. */
int norv_sim_sandbox_reset(void);
/* Whether uids other than 0 can be used in the sandbox (real root only). */
int norv_sim_sandbox_can_setuid(void);

/* Puts the calling program on the simulated platform, first thing in main
 * while it has one thread: when the preload library is not loaded, executes
 * the program again (/proc/self/exe, behind the build's emulator in a cross
 * build) with the preload first in LD_PRELOAD and ASAN_OPTIONS that let a
 * sanitizer runtime come after it; then enters the sandbox. Returns 0 inside
 * the sandbox, or -1 with a message on stderr (the preload still not loaded
 * after the re-exec, the exec failed, no sandbox); the caller exits then. */
int norv_sim_platform_enter(int argc, char **argv);

/* Path of libnorv_sim_preload.so as built (NORV_SIM_PRELOAD overrides it). */
const char *norv_sim_preload_path(void);

/* ---- DMA-BUF heaps ------------------------------------------------------ */
#define NORV_SIM_HEAP_VPU_PRIVATE "/dev/dma_heap/vpu_private"
#define NORV_SIM_HEAP_VPU_PROTECTED "/dev/dma_heap/vpu_protected"
#define NORV_SIM_HEAP_MEDIA_PROTECTED "/dev/dma_heap/media_protected"
/* Capacity of each default heap: its largest single allocation. */
#define NORV_SIM_HEAP_DEFAULT_CAPACITY (256ull << 20)

/* Creates a heap device file at any path, named after its file name.
 * Allocations above `capacity` bytes (after page rounding) fail with ENOMEM.
 * DMA_HEAP_IOCTL_ALLOC answers as the kernel's dma-heap driver, which knows
 * one request number: other numbers are EINVAL (not ENOTTY). */
int norv_sim_heap_create(const char *path, uint64_t capacity, int is_protected);
/* Every heap above (protected or not) hands out physically contiguous
 * buffers, as carve-out and CMA heaps do. This one, like Linux's `system`
 * heap, hands out ordinary buffers made of scattered pages, which the TEE
 * driver's SHM_REGISTER_FD refuses (EINVAL). */
int norv_sim_heap_create_paged(const char *path, uint64_t capacity);
/* The heaps above, but for the one of scattered pages, are the TEE's own, as
 * the protected heaps of Linux's TEE subsystem are. This one hands out
 * physically contiguous buffers that are not the TEE's (a CMA heap such as
 * Linux's `default_cma_region`): the TEE driver registers them only in the
 * "contiguous" profile (NORV_SIM_TEE_REGISTER_FD, sim/kernel/README.md). */
int norv_sim_heap_create_cma(const char *path, uint64_t capacity);
/* A board's protected carve-out: a total pool that all the heap's live
 * buffers share, as the QEMU board's 64 MiB. */
#define NORV_SIM_HEAP_BOARD_POOL (64ull << 20)
/* A contiguous heap as norv_sim_heap_create makes, whose live buffers
 * together hold at most `pool` bytes: an allocation beyond what they leave
 * fails with ENOMEM, as a board's heap does once its carve-out is taken. A
 * buffer lives while any process of the sandbox holds a descriptor or a
 * mapping of it (the simulated TEE's and VPU driver's holds included). */
int norv_sim_heap_create_pooled(const char *path, uint64_t capacity, int is_protected, uint64_t pool);

typedef struct norv_sim_dmabuf_info {
    char heap[64];       /* heap name, e.g. "vpu_private" */
    int is_protected;    /* 1 for a protected heap */
    uint64_t size;       /* page-rounded size */
    uint64_t ino;        /* inode number (the buffer id) */
    int is_contiguous;   /* 1 for one physically contiguous range (every protected heap's) */
    int is_tee_heap;     /* 1 for a buffer of one of the TEE's own heaps */
} norv_sim_dmabuf_info;

/* Describes a simulated dma-buf; -1 when `fd` is none. Works in any process,
 * with or without the preload library. */
int norv_sim_dmabuf_identify(int fd, norv_sim_dmabuf_info *out);
/* Back door for tests and the simulated TEE: reads or writes a buffer's
 * contents, protected ones included. Return bytes moved or -1. */
ssize_t norv_sim_dmabuf_read(int fd, uint64_t offset, void *buf, size_t len);
ssize_t norv_sim_dmabuf_write(int fd, uint64_t offset, const void *buf, size_t len);
/* A file of another file system with a buffer's inode number, as a long-running
 * machine eventually makes one: an unnamed read-write file of /dev/shm that
 * fstat in this process (with the preload) reports with inode number `ino`,
 * its st_dev unchanged. Returns the descriptor, or -1 with errno (ENOSYS
 * without the preload, ENOSPC after 64 of them). */
int norv_sim_file_with_inode(uint64_t ino);

/* ---- Firmware files ----------------------------------------------------- */
#define NORV_SIM_FIRMWARE_DIR "/lib/firmware"
/* Writes /lib/firmware/<name> (sub-folders created; absolute names and "."
 * or ".." parts are EINVAL). Returns 0 or -1. */
int norv_sim_firmware_install(const char *name, const void *data, size_t len);

/* ---- Kernel uevents -------------------------------------------------------
 * The simulated kernel multicasts on group 1 of NETLINK_KOBJECT_UEVENT. A
 * process with the preload library and NORV_SIM_KERNEL_PORTID set to the
 * simulated kernel's port id sees those datagrams as the kernel's own:
 * source port id 0 and credentials pid 0, uid 0.
 */
typedef struct norv_sim_kernel norv_sim_kernel;
norv_sim_kernel *norv_sim_kernel_open(void);
/* The same bound to a port id of the caller's choice (EADDRINUSE when it is
 * taken), for a kernel whose port id is set in NORV_SIM_KERNEL_PORTID before
 * the receivers start; 0 lets the kernel pick, as norv_sim_kernel_open. */
norv_sim_kernel *norv_sim_kernel_open_at(uint32_t portid);
void norv_sim_kernel_close(norv_sim_kernel *k);
uint32_t norv_sim_kernel_portid(const norv_sim_kernel *k);
/* "<action>@<devpath>\0ACTION=<action>\0DEVPATH=<devpath>\0SUBSYSTEM=<subsystem>\0
 * SEQNUM=<n>\0" then each of `keys` ("KEY=value", NULL-terminated list).
 * Like the kernel, refuses a message above 2048 bytes (ENOMEM). Returns 0 or -1. */
int norv_sim_kernel_send(norv_sim_kernel *k, const char *action, const char *devpath, const char *subsystem,
                         const char *const *keys);
/* Multicasts raw bytes on group 1. Returns bytes sent or -1. */
ssize_t norv_sim_kernel_send_raw(norv_sim_kernel *k, const void *msg, size_t len);

/* The uevent sockets of this network namespace, from /proc/net/netlink:
 * port id, joined multicast groups (bit 0: the kernel's uevents) and the
 * bytes waiting in the receive queue. Fills at most `max` entries and
 * returns how many sockets there are (more than `max` when some were left
 * out), or -1. */
typedef struct norv_sim_uevent_socket {
    uint32_t portid;
    uint32_t groups;
    long queued;
    unsigned long inode; /* of the socket, as /proc/<pid>/fd shows it: "socket:[<inode>]" */
} norv_sim_uevent_socket;
int norv_sim_uevent_sockets(norv_sim_uevent_socket *out, int max);
/* 1 when the uevent socket bound to `portid` has joined group 1: bind()
 * publishes the port id before the socket subscribes to its groups, and a
 * uevent multicast in between is not queued for it. 0 otherwise. With
 * `queued`, the bytes waiting in its queue are stored there (-1 when there
 * is no such socket). */
int norv_sim_uevent_listening(uint32_t portid, long *queued);
/* The port id of a uevent socket other than `except` that has joined group
 * 1 (the one a daemon started beside the simulated kernel binds), or 0 when
 * there is none. */
uint32_t norv_sim_uevent_listener(uint32_t except);
/* The port id of the bound uevent socket that process `pid` holds (the
 * kernel chooses it for a socket bound with port id 0, as the daemon's is),
 * or 0 when it holds none that is bound. */
uint32_t norv_sim_uevent_portid_of(pid_t pid);

/* What another local process can send: a unicast datagram to `dst_portid`
 * from an ordinary uevent socket. `with_creds` adds an explicit
 * SCM_CREDENTIALS message (the sender's own: the kernel attaches those in any
 * case); `uid` >= 0 sends from a child process running as that uid. The
 * kernel lets only holders of CAP_NET_ADMIN over the network namespace send
 * to a port id, so a uid other than 0 gets -1 with EPERM, as on a board.
 * Returns bytes sent or -1. */
ssize_t norv_sim_forge_unicast(uint32_t dst_portid, const void *msg, size_t len, int with_creds, int uid);

/* ---- VPU driver --------------------------------------------------------- */
typedef enum norv_sim_vpu_attr {
    NORV_SIM_ATTR_FIRMWARE = 0,
    NORV_SIM_ATTR_MEMORY = 1,
    NORV_SIM_ATTR_HARDWARE = 2
} norv_sim_vpu_attr;

typedef enum norv_sim_attr_mode {
    NORV_SIM_ATTR_PRESENT = 0,      /* store() takes the write */
    NORV_SIM_ATTR_ABSENT = 1,       /* no such attribute file */
    NORV_SIM_ATTR_REFUSE_OPEN = 2   /* open for writing fails with EACCES */
} norv_sim_attr_mode;

typedef struct norv_sim_vpu norv_sim_vpu;
/* Creates /sys<devpath> with the three attributes, all present, served by a
 * thread of this process (see sim/kernel/README.md). `devpath` is absolute
 * without empty, "." or ".." parts; NULL with errno on failure. */
norv_sim_vpu *norv_sim_vpu_create(const char *devpath);
void norv_sim_vpu_destroy(norv_sim_vpu *dev);
int norv_sim_vpu_set_attr(norv_sim_vpu *dev, norv_sim_vpu_attr attr, norv_sim_attr_mode mode);
/* store() accepts at most `n` bytes of each write (-1: all). */
int norv_sim_vpu_set_accept(norv_sim_vpu *dev, norv_sim_vpu_attr attr, long n);
/* store() fails with `err` (write() returns -1 with that errno); 0: no failure. */
int norv_sim_vpu_set_store_error(norv_sim_vpu *dev, norv_sim_vpu_attr attr, int err);

typedef struct norv_sim_reply {
    norv_sim_vpu_attr attr;
    uint8_t bytes[64];   /* the bytes as written (accepted part) */
    size_t len;          /* accepted length */
    size_t offered;      /* length the writer passed to write() */
    int held_fd;         /* driver's hold on the buffer named by a firmware or
                            memory reply (a descriptor in this process), or -1;
                            the caller closes it. Taken when store() accepted
                            at least the 4 bytes of the number and they name
                            a simulated dma-buf. */
    int result;          /* what store() returned: `len`, or -errno */
} norv_sim_reply;
/* Waits up to `timeout_ms` for the next store() on this device (one per
 * write() of at least one byte, failed ones included), in order.
 * Returns 1 with `out` filled, 0 on time-out, -1 on error. */
int norv_sim_vpu_wait_reply(norv_sim_vpu *dev, int timeout_ms, norv_sim_reply *out);

/* ---- Processes under test -------------------------------------------------
 * Starts `argv` (argv[0] looked up in PATH) with the preload library,
 * NORV_SIM_KERNEL_PORTID (when `k` is not NULL) and each "NAME=value" of `env`
 * (NULL-terminated, may be NULL; these win) added to the environment; stdin
 * is /dev/null, stdout and stderr go to one pipe, no other descriptor is
 * inherited, and the child is killed when the test process dies. Returns
 * NULL with errno when the program cannot be executed. Set
 * NORV_SIM_STDOUT_LINEBUF=1 in `env` to read a program's stdout lines while
 * it runs (the preload makes its stdout line-buffered). */
typedef struct norv_sim_process norv_sim_process;
norv_sim_process *norv_sim_process_start(const char *const *argv, const char *const *env,
                                         const norv_sim_kernel *k);
pid_t norv_sim_process_pid(const norv_sim_process *p);
/* Reads the next output line (without "\n") into `buf`; 1, 0 on time-out or end, -1 on error. */
int norv_sim_process_read_line(norv_sim_process *p, char *buf, size_t cap, int timeout_ms);
/* All output read so far, after collecting more for up to `wait_ms` (less
 * when the output ends). Valid until the next call on `p`. */
const char *norv_sim_process_output(norv_sim_process *p, int wait_ms);
int norv_sim_process_signal(norv_sim_process *p, int sig);
/* Waits up to `timeout_ms` for exit; returns the wait status or -1 on time-out. */
int norv_sim_process_wait(norv_sim_process *p, int timeout_ms);
/* Number of open descriptors of the process, and how many of them are
 * simulated dma-bufs (from /proc/<pid>/fd). Returns -1 on error. */
int norv_sim_process_count_fds(const norv_sim_process *p, int *dmabufs);
/* Kills if still running, reaps and frees. */
void norv_sim_process_destroy(norv_sim_process *p);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_PLATFORM_H */
