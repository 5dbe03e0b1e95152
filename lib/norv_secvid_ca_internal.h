/* SPDX-License-Identifier: BSD-2-Clause */
// Private to libnorv_secvid_ca: the session record, its registration slots,
// the log line and the small owners that keep every descriptor, mapping
// and heap block paired with its release.
#ifndef NORV_SECVID_CA_INTERNAL_H
#define NORV_SECVID_CA_INTERNAL_H

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <tee_client_api.h>

#include "norv_secvid_ca.h"
#include "unique_fd.h"

// One log line on standard output: "[NORV_SECVID_CA] <function> <line>: <message>".
// The message carries its own line ending.
#define NORV_SECVID_CA_LOG(fmt, ...) NORV_SECVID_CA_LOG_AS(__func__, fmt, ##__VA_ARGS__)
// The same line on behalf of the function `func` (a helper that does one
// exported function's work logs under that function's name).
#define NORV_SECVID_CA_LOG_AS(func, fmt, ...) \
    std::printf("[%s] %s %d: " fmt, "NORV_SECVID_CA", func, __LINE__, ##__VA_ARGS__)

// Registrations that a session can hold in each table over its whole life.
constexpr std::size_t kNorvSecvidSlotCount = 64;

// One registered DMA-BUF buffer. `fd` is the descriptor under which it was
// first registered (the caller's: only ever printed, never used or closed
// here); `id` its buffer id, by which a lookup finds the slot. `dev` and
// `ino` (st_dev and the whole st_ino) guard that match: `id` is only the low
// 32 bits of `ino`, and a file of another file system may share it.
// `own_fd` is the library's own descriptor of the buffer, held while the
// slot is in use, through which it asks whether anyone else still holds the
// buffer; `own_refs` is how many of the buffer's references that descriptor
// and the registration account for (0: not known, so the registration
// stays until the session is closed).
struct norv_secvid_buffer_slot {
    int32_t fd;
    uint32_t id;
    TEEC_SharedMemory shm;
    int32_t in_use;  // 1 while `shm` holds a live registration
    uint64_t dev;
    uint64_t ino;
    int32_t own_fd;
    uint32_t own_refs;
};

// Everything a session owns. One zero-filled heap block from
// norv_secvid_open_session, freed only by norv_secvid_close_session.
struct norv_secvid_context {
    TEEC_Context tee_ctx;
    TEEC_Session tee_session;
    int32_t fw_fd;
    uint32_t fw_id;
    TEEC_SharedMemory fw_shm;
    int32_t fw_registered;  // 1 while `fw_shm` holds a live registration
    norv_secvid_buffer_slot bitstream_slots[kNorvSecvidSlotCount];
    norv_secvid_buffer_slot frame_slots[kNorvSecvidSlotCount];
    norv_secvid_result last_result;  // the TEE's answer to the latest command
};

namespace norv_secvid {

// Descriptors that this library opened itself (never a caller's).
using norv::UniqueFd;

// Which buffer a descriptor names: the device and inode of its file.
struct BufferIdentity {
    uint64_t dev;
    uint64_t ino;
    // The buffer id (norv_dma_get_buffer_id) as the commands keep it.
    uint32_t id() const { return static_cast<uint32_t>(ino); }
    bool names(const norv_secvid_buffer_slot &slot) const { return slot.dev == dev && slot.ino == ino; }
};

enum class BufferCheck { kDmaBuf, kNotOpen, kOtherFile };

// What `fd` is: a DMA-BUF (its identity in `out`), a number that names no
// open file (negative ones included), or an open file of another kind:
// another file system, or an O_PATH descriptor, which names a file without
// opening it (the kernel's dma_buf_get refuses those). Logs nothing.
BufferCheck dma_buf_identity(int fd, BufferIdentity *out);

// How many references the kernel counts on the DMA-BUF behind `own`, a
// descriptor of the library's own (the "count" of its fdinfo: descriptors,
// mappings and the holds of drivers, the TEE's included). False when the
// kernel does not say.
bool dma_buf_references(int own, uint64_t *count);

// True for the errors of a process or system out of file descriptors.
inline bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Owns a mapping; unmapped with the length it was mapped with.
class Mapping {
public:
    Mapping(void *addr, std::size_t len) noexcept : addr_(addr), len_(len) {}
    ~Mapping() {
        if (addr_ != MAP_FAILED) ::munmap(addr_, len_);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    void *get() const noexcept { return addr_; }
    bool valid() const noexcept { return addr_ != MAP_FAILED; }

private:
    void *addr_;
    std::size_t len_;
};

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

// The work of norv_secvid_ca_sendcommand, which also hands the return
// origin to the caller (the session code keeps it in the session record);
// its refusal is logged under the exported function's name.
TEEC_Result invoke_with_origin(TEEC_Session *session, TEEC_Operation *operation, uint32_t command_id,
                               uint32_t *origin);

}  // namespace norv_secvid

#endif  // NORV_SECVID_CA_INTERNAL_H
