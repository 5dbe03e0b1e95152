// SPDX-License-Identifier: BSD-2-Clause
// Sessions with the secure video trusted application, command dispatch and
// the four commands: load firmware, decrypt bitstream, initialise the VPU
// hardware, dump frame data.
//
// All state of a session lives in its norv_secvid_context. Registrations made
// by the commands stay in the record until the session is closed, or until a
// full table gives back those of buffers that the caller has closed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tee_client_api.h>

#include "log_escape.h"
#include "norv_secvid_ca_internal.h"

using norv_secvid::BufferIdentity;
using norv_secvid::Mapping;
using norv_secvid::UniqueFd;
using norv_secvid::UniqueMalloc;

// The descriptor is the trusted application's third parameter of command 0:
// its 96 bytes are a wire format.
static_assert(sizeof(norv_secvid_fw_desc) == NORV_SECVID_FW_DESC_SIZE, "norv_secvid_fw_desc is 96 bytes");
static_assert(alignof(norv_secvid_fw_desc) == 8, "norv_secvid_fw_desc is 8-byte aligned");
static_assert(offsetof(norv_secvid_fw_desc, name) == NORV_SECVID_FW_DESC_NAME_OFFSET &&
                  sizeof(norv_secvid_fw_desc::name) == NORV_SECVID_FW_DESC_NAME_SIZE &&
                  offsetof(norv_secvid_fw_desc, num_cores) == NORV_SECVID_FW_DESC_NUM_CORES_OFFSET &&
                  offsetof(norv_secvid_fw_desc, fd) == NORV_SECVID_FW_DESC_FD_OFFSET &&
                  offsetof(norv_secvid_fw_desc, size) == NORV_SECVID_FW_DESC_SIZE_OFFSET &&
                  offsetof(norv_secvid_fw_desc, l2pages) == NORV_SECVID_FW_DESC_L2PAGES_OFFSET &&
                  offsetof(norv_secvid_fw_desc, major) == NORV_SECVID_FW_DESC_MAJOR_OFFSET &&
                  offsetof(norv_secvid_fw_desc, minor) == NORV_SECVID_FW_DESC_MINOR_OFFSET,
              "norv_secvid_fw_desc field offsets");
// The protocol's parameter types are the TEE Client API's kinds.
static_assert(NORV_SECVID_CMD_LOAD_FW_PARAM_TYPES ==
                      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                       TEEC_NONE) &&
                  NORV_SECVID_CMD_DECRYPT_BITSTREAM_PARAM_TYPES ==
                      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT,
                                       TEEC_NONE) &&
                  NORV_SECVID_CMD_INIT_VPU_HW_PARAM_TYPES ==
                      TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE) &&
                  NORV_SECVID_CMD_DUMP_DATA_PARAM_TYPES ==
                      TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT,
                                       TEEC_NONE),
              "the commands' parameter types");

namespace {

constexpr char kFirmwareDir[] = "/lib/firmware/";
constexpr std::size_t kFirmwareDirLen = sizeof kFirmwareDir - 1;
constexpr char kEncSuffix[] = ".enc";
constexpr std::size_t kEncSuffixLen = sizeof kEncSuffix - 1;
// The path buffer is 128 bytes and snprintf is given one byte less: a path
// is cut at 126 characters and the buffer's last byte is never written. That
// is the firmware loader's cut from the start, and a name of 63 bytes (the
// most a descriptor carries with its NUL) is far inside it.
constexpr std::size_t kPathBufferSize = 128;
constexpr std::size_t kPathFormatLimit = kPathBufferSize - 1;
constexpr std::size_t kMaxFirmwareImage = NORV_SECVID_FW_MAX_IMAGE_SIZE;
constexpr uint64_t kFirmwareBufferSize = NORV_SECVID_FW_BUFFER_SIZE;

// ---- The TEE's answer to the latest command ---------------------------------

// A registration of one of the command's buffers, its result kept in the record.
TEEC_Result norv_secvid_register(norv_secvid_context *ctx, TEEC_SharedMemory *shm, int32_t fd) {
    const TEEC_Result result = norv_secvid_ca_register_fd(&ctx->tee_ctx, shm, fd);
    ctx->last_result = norv_secvid_result{NORV_SECVID_CALL_REGISTER, result, TEEC_ORIGIN_API, 0};
    return result;
}

bool is_output_memref(uint32_t type) {
    return type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_TEMP_INOUT || type == TEEC_MEMREF_PARTIAL_OUTPUT ||
           type == TEEC_MEMREF_PARTIAL_INOUT || type == TEEC_MEMREF_WHOLE;
}

// The size of parameter `i` when it is an output memory reference, else 0.
std::size_t output_size(const TEEC_Operation &op, std::size_t i) {
    const uint32_t type = TEEC_PARAM_TYPE_GET(op.paramTypes, i);
    if (!is_output_memref(type)) return 0;
    return type >= TEEC_MEMREF_WHOLE ? op.params[i].memref.size : op.params[i].tmpref.size;
}

// The command's invoke, its result and origin kept in the record. On
// SHORT_BUFFER the trusted application has answered the size it needs in the
// output reference that was too small, which libteec wrote back.
TEEC_Result norv_secvid_invoke(norv_secvid_context *ctx, TEEC_Operation *op, uint32_t command_id) {
    std::size_t given[TEEC_CONFIG_PAYLOAD_REF_COUNT];
    for (std::size_t i = 0; i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) given[i] = output_size(*op, i);
    uint32_t origin = 0;
    const TEEC_Result result = norv_secvid::norv_secvid_ca_sendcommand(&ctx->tee_session, op, command_id, &origin);
    uint64_t needed = 0;
    for (std::size_t i = 0; result == TEEC_ERROR_SHORT_BUFFER && i < TEEC_CONFIG_PAYLOAD_REF_COUNT; ++i) {
        if (needed == 0 && output_size(*op, i) > given[i]) needed = output_size(*op, i);
    }
    ctx->last_result = norv_secvid_result{NORV_SECVID_CALL_INVOKE, result, origin, needed};
    return result;
}

// ---- Registrations ---------------------------------------------------------

void norv_secvid_release_firmware(norv_secvid_context *ctx) {
    if (ctx->fw_registered == 1) {
        TEEC_ReleaseSharedMemory(&ctx->fw_shm);
        ctx->fw_registered = 0;
    }
}

void norv_secvid_release_slots(norv_secvid_buffer_slot (&slots)[kNorvSecvidSlotCount]) {
    for (norv_secvid_buffer_slot &slot : slots) {
        if (slot.in_use) {
            TEEC_ReleaseSharedMemory(&slot.shm);
            slot.in_use = 0;
        }
    }
}

// Runs while the session and its context are still alive: the TEE must see
// every registration go before the session that used it.
void norv_secvid_release_shared_memory(norv_secvid_context *ctx) {
    if (ctx == nullptr) return;
    norv_secvid_release_firmware(ctx);
    norv_secvid_release_slots(ctx->bitstream_slots);
    norv_secvid_release_slots(ctx->frame_slots);
}

enum class SlotTable { kBitstream, kFrame };

// Words of the two tables' messages ("Register <kind> buffer(%d) failed").
const char *slot_table_kind(SlotTable table) { return table == SlotTable::kBitstream ? "bitstream" : "frame"; }

// True while the descriptor under which the slot's buffer was registered
// still names that buffer. Asked with a plain fstat: a closed descriptor is
// an expected answer here, not a failure worth a log line.
//
// The caller may have closed that descriptor, and another thread may be
// reusing its number at this very moment; fstat then answers for whatever
// the number names at that instant, and every answer is safe: the buffer
// itself keeps its registration, anything else (or nothing) means that the
// caller let go of the descriptor it registered with. Nothing is read,
// mapped or closed through the number. ThreadSanitizer still counts the
// fstat as an access racing with the other thread's open or close
// (lib/norv_secvid_ca.tsan.supp).
bool slot_descriptor_names_its_buffer(const norv_secvid_buffer_slot &slot) {
    struct stat st;
    return fstat(slot.fd, &st) == 0 &&
           BufferIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}.names(slot);
}

// Gives back the registrations whose recorded descriptor the caller has
// closed or reused for another buffer. A player that allocates, uses and
// closes buffers would otherwise fill the table with registrations that only
// pin freed buffers. A registration whose descriptor still names its buffer
// is never touched. Returns how many slots were freed.
int norv_secvid_release_stale_slots(norv_secvid_buffer_slot (&slots)[kNorvSecvidSlotCount]) {
    int freed = 0;
    for (norv_secvid_buffer_slot &slot : slots) {
        if (!slot.in_use || slot_descriptor_names_its_buffer(slot)) continue;
        TEEC_ReleaseSharedMemory(&slot.shm);
        slot.in_use = 0;
        ++freed;
    }
    return freed;
}

norv_secvid_buffer_slot *first_free_slot(norv_secvid_buffer_slot (&slots)[kNorvSecvidSlotCount]) {
    for (norv_secvid_buffer_slot &slot : slots) {
        if (!slot.in_use) return &slot;
    }
    return nullptr;
}

// True when `fd` is a DMA-BUF, with its identity in `out`; otherwise the
// <kind> buffer is refused with a line. Every command asks this before it
// looks for a registration or makes one: no other file can pass for a
// registered buffer, nor be handed to the TEE.
bool norv_secvid_check_dma_buf(const char *kind, int32_t fd, BufferIdentity *out) {
    if (norv_secvid::dma_buf_identity(fd, out)) return true;
    NORV_SECVID_CA_LOG("Refusing %s buffer(%d): not a DMA-BUF\n", kind, fd);
    return false;
}

// The slot that holds the registration of the buffer behind `fd`; the buffer
// is registered into the first free slot when no slot holds it yet. A buffer
// is known by its device and inode, so a duplicated descriptor finds the same
// slot while a reused descriptor number that now names another buffer does
// not, nor does a file elsewhere whose inode number (and so its buffer id)
// happens to be equal. A full table first gives back the registrations of
// buffers the caller has let go.
norv_secvid_buffer_slot *norv_secvid_find_slot(norv_secvid_context *ctx, SlotTable table, int32_t fd) {
    norv_secvid_buffer_slot(&slots)[kNorvSecvidSlotCount] =
        table == SlotTable::kBitstream ? ctx->bitstream_slots : ctx->frame_slots;
    BufferIdentity buffer;
    if (!norv_secvid_check_dma_buf(slot_table_kind(table), fd, &buffer)) return nullptr;

    for (norv_secvid_buffer_slot &slot : slots) {
        if (slot.in_use && buffer.names(slot)) return &slot;
    }
    norv_secvid_buffer_slot *slot = first_free_slot(slots);
    if (slot == nullptr && norv_secvid_release_stale_slots(slots) > 0) slot = first_free_slot(slots);
    if (slot == nullptr) {
        NORV_SECVID_CA_LOG("Can not find available %s shared memory\n", slot_table_kind(table));
        return nullptr;
    }
    slot->fd = fd;
    slot->id = buffer.id();
    slot->dev = buffer.dev;
    slot->ino = buffer.ino;
    if (norv_secvid_register(ctx, &slot->shm, fd) != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("Register %s buffer(%d) failed\n", slot_table_kind(table), slot->fd);
        return nullptr;
    }
    slot->in_use = 1;
    return slot;
}

TEEC_Operation new_operation(uint32_t param_types) {
    TEEC_Operation op;
    std::memset(&op, 0, sizeof op);
    op.started = 1;
    op.paramTypes = param_types;
    return op;
}

// ---- Command 0: load firmware ---------------------------------------------

// True when a component of `rel` (a path relative to the firmware directory)
// is "..", the rule of the kernel's firmware loader: the name must not leave
// /lib/firmware.
bool has_dotdot_component(const char *rel) {
    const char *component = rel;
    for (;;) {
        const char *end = std::strchr(component, '/');
        const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        if (len == 2 && component[0] == '.' && component[1] == '.') return true;
        if (end == nullptr) return false;
        component = end + 1;
    }
}

// The firmware path as a log line shows it (log_escape.h). The name comes
// from the caller (for the daemon, from a uevent).
struct LoggedPath {
    char text[norv::escapedSize(kPathBufferSize - 1)];  // a whole path, every byte escaped
};

LoggedPath logged_path(const char *path) {
    LoggedPath shown;
    norv::escapeForLog(path, std::strlen(path), shown.text, sizeof shown.text);
    return shown;
}

// Reads up to `len` bytes from the start of a regular file, as one fread
// would: on until the count is complete, the file ends or read fails.
std::size_t read_whole(int fd, uint8_t *buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

int norv_secvid_load_fw(norv_secvid_context *ctx, norv_secvid_fw_desc *desc) {
    if (ctx == nullptr || desc == nullptr) return -1;

    // A name that fills all 64 bytes without a NUL is taken whole; the
    // precision keeps the read inside the field.
    char path[kPathBufferSize];
    std::snprintf(path, kPathFormatLimit, "%s%.*s", kFirmwareDir, static_cast<int>(sizeof desc->name),
                  desc->name);
    const std::size_t n = std::strlen(path);
    if (std::memcmp(path + n - kEncSuffixLen, kEncSuffix, kEncSuffixLen) == 0) path[n - kEncSuffixLen] = '\0';

    // Checked on the path that will be opened, after the suffix is gone.
    if (has_dotdot_component(path + kFirmwareDirLen)) {
        NORV_SECVID_CA_LOG("Refusing firmware path outside /lib/firmware: %s\n", logged_path(path).text);
        return -1;
    }

    NORV_SECVID_CA_LOG("Loading secure firmware: %s\n", logged_path(path).text);

    // Opened once, and everything after is asked of the open file: a path
    // that changes between a check and the open cannot slip a FIFO or a
    // device in. O_NONBLOCK keeps the open of a FIFO from waiting for a
    // writer; it has no effect on the regular file that is read.
    const UniqueFd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        // No such file is the quiet failure; anything else is worth a line.
        if (errno != ENOENT && errno != ENOTDIR) NORV_SECVID_CA_LOG("Open firmware failed\n");
        return -1;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        NORV_SECVID_CA_LOG("Open firmware failed\n");
        return -1;
    }
    const std::size_t image_size = static_cast<std::size_t>(st.st_size);
    if (image_size == 0 || image_size > kMaxFirmwareImage) {
        NORV_SECVID_CA_LOG("Invalid firmware size %zu.\n", image_size);
        return -1;
    }

    const UniqueMalloc<uint8_t> image(static_cast<uint8_t *>(std::malloc(image_size)));
    if (!image) {
        NORV_SECVID_CA_LOG("Malloc buffer error\n");
        return -1;
    }
    if (read_whole(file.get(), image.get(), image_size) != image_size) {
        NORV_SECVID_CA_LOG("Read firmware error\n");
        return -1;
    }
    if (desc->size != kFirmwareBufferSize) {
        NORV_SECVID_CA_LOG("Invalid firmware secure buffer size %zu.\n", static_cast<std::size_t>(desc->size));
        return -1;
    }

    BufferIdentity buffer;
    if (!norv_secvid_check_dma_buf("firmware", desc->fd, &buffer)) return -1;
    ctx->fw_fd = desc->fd;
    ctx->fw_id = buffer.id();

    // A session that already holds a firmware registration gives it up
    // before registering again, so fw_shm never overwrites a live one.
    norv_secvid_release_firmware(ctx);
    std::memset(&ctx->fw_shm, 0, sizeof ctx->fw_shm);

    if (norv_secvid_register(ctx, &ctx->fw_shm, ctx->fw_fd) != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("Register firmware buffer(%d) failed\n", ctx->fw_fd);
        return -1;
    }
    ctx->fw_registered = 1;

    TEEC_Operation op = new_operation(NORV_SECVID_CMD_LOAD_FW_PARAM_TYPES);
    op.params[0].tmpref.buffer = image.get();
    op.params[0].tmpref.size = image_size;
    op.params[1].memref.parent = &ctx->fw_shm;
    op.params[1].memref.size = static_cast<std::size_t>(desc->size);
    op.params[1].memref.offset = 0;
    op.params[2].tmpref.buffer = desc;
    op.params[2].tmpref.size = sizeof *desc;
    if (norv_secvid_invoke(ctx, &op, NORV_SECVID_CMD_LOAD_FW) != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("Load vpu secure firmware failed\n");
        return -1;
    }

    NORV_SECVID_CA_LOG("vpu secure firmware info: fd=%d, id=%u, l2pages=0x%lx, major=%u, minor=%u\n", desc->fd,
                       ctx->fw_id, static_cast<unsigned long>(desc->l2pages), desc->major, desc->minor);
    return 0;
}

// ---- Command 1: decrypt bitstream -----------------------------------------

int norv_secvid_decrypt_bitstream(norv_secvid_context *ctx, norv_secvid_bitstream_req *req) {
    if (ctx == nullptr || req == nullptr) return -1;

    norv_secvid_buffer_slot *slot = norv_secvid_find_slot(ctx, SlotTable::kBitstream, req->out_fd);
    if (slot == nullptr) return -1;

    // A memfd or file maps fine past its end and the first read there raises
    // SIGBUS in the caller; only bytes that the input really holds are mapped.
    struct stat st;
    if (fstat(req->in_fd, &st) != 0 || req->in_len > static_cast<uint64_t>(st.st_size)) {
        NORV_SECVID_CA_LOG("Invalid bitstream input(%d) length %zu\n", req->in_fd, req->in_len);
        return -1;
    }
    const Mapping input(mmap(nullptr, req->in_len, PROT_READ | PROT_WRITE, MAP_SHARED, req->in_fd, 0), req->in_len);
    if (!input.valid()) {
        NORV_SECVID_CA_LOG("Map bitstream input(%d) failed\n", req->in_fd);
        return -1;
    }

    TEEC_Operation op = new_operation(NORV_SECVID_CMD_DECRYPT_BITSTREAM_PARAM_TYPES);
    op.params[0].tmpref.buffer = input.get();
    op.params[0].tmpref.size = req->in_len;
    op.params[1].memref.parent = &slot->shm;
    op.params[1].memref.size = req->out_size;
    op.params[1].memref.offset = 0;
    if (norv_secvid_invoke(ctx, &op, NORV_SECVID_CMD_DECRYPT_BITSTREAM) != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("Decrypt bitstream(%d) failed\n", slot->fd);
        return -1;
    }
    // The count is the trusted application's word on the caller's buffer;
    // one beyond out_size would send the caller reading past what it owns.
    const uint32_t produced = op.params[2].value.a;
    if (produced > req->out_size) {
        NORV_SECVID_CA_LOG("Decrypt bitstream(%d) failed: %u bytes reported for out_size %zu\n", slot->fd, produced,
                           req->out_size);
        return -1;
    }
    req->out_len = static_cast<uint64_t>(produced);
    return 0;
}

// ---- Command 2: initialise the VPU hardware -------------------------------

int norv_secvid_init_vpu_hw(norv_secvid_context *ctx, int32_t *status) {
    int result = -1;
    if (ctx != nullptr && status != nullptr) {
        TEEC_Operation op = new_operation(NORV_SECVID_CMD_INIT_VPU_HW_PARAM_TYPES);
        if (norv_secvid_invoke(ctx, &op, NORV_SECVID_CMD_INIT_VPU_HW) == TEEC_SUCCESS) {
            result = 0;
        } else {
            NORV_SECVID_CA_LOG("Initialize VPU HW failed\n");
        }
    }
    // The status and the result always agree.
    if (status != nullptr) *status = result;
    return result;
}

// ---- Command 3: dump data --------------------------------------------------

int norv_secvid_dump_data(norv_secvid_context *ctx, norv_secvid_dump_req *req) {
    // A request without a count is as unusable as no request at all.
    if (ctx == nullptr || req == nullptr || req->size == nullptr) return -1;

    norv_secvid_buffer_slot *slot = norv_secvid_find_slot(ctx, SlotTable::kFrame, req->fd);
    if (slot == nullptr) return -1;

    const std::size_t count = static_cast<std::size_t>(*req->size);
    TEEC_Operation op = new_operation(NORV_SECVID_CMD_DUMP_DATA_PARAM_TYPES);
    op.params[0].memref.parent = &slot->shm;
    op.params[0].memref.size = count;
    op.params[0].memref.offset = 0;
    op.params[1].tmpref.buffer = req->dst;
    op.params[1].tmpref.size = count;
    if (norv_secvid_invoke(ctx, &op, NORV_SECVID_CMD_DUMP_DATA) != TEEC_SUCCESS) {
        *req->size = 0;
        NORV_SECVID_CA_LOG("Dump data(%d) failed\n", slot->fd);
        return -1;
    }
    // As for decrypt: no count beyond what dst was said to hold.
    const uint32_t produced = op.params[2].value.a;
    if (produced > count) {
        *req->size = 0;
        NORV_SECVID_CA_LOG("Dump data(%d) failed: %u bytes reported for %zu asked\n", slot->fd, produced, count);
        return -1;
    }
    *req->size = static_cast<uint64_t>(produced);
    return 0;
}

// ---- Dispatch --------------------------------------------------------------

struct Command {
    uint32_t id;
    int (*run)(norv_secvid_context *ctx, void *arg);
};

// The handlers test the handle and the argument themselves.
constexpr Command kCommands[] = {
    {NORV_SECVID_CMD_LOAD_FW,
     [](norv_secvid_context *ctx, void *arg) {
         return norv_secvid_load_fw(ctx, static_cast<norv_secvid_fw_desc *>(arg));
     }},
    {NORV_SECVID_CMD_DECRYPT_BITSTREAM,
     [](norv_secvid_context *ctx, void *arg) {
         return norv_secvid_decrypt_bitstream(ctx, static_cast<norv_secvid_bitstream_req *>(arg));
     }},
    {NORV_SECVID_CMD_INIT_VPU_HW,
     [](norv_secvid_context *ctx, void *arg) { return norv_secvid_init_vpu_hw(ctx, static_cast<int32_t *>(arg)); }},
    {NORV_SECVID_CMD_DUMP_DATA,
     [](norv_secvid_context *ctx, void *arg) {
         return norv_secvid_dump_data(ctx, static_cast<norv_secvid_dump_req *>(arg));
     }},
};

}  // namespace

extern "C" {

norv_secvid_context *norv_secvid_open_session(void) {
    const TEEC_UUID uuid = NORV_SECVID_TA_UUID;

    UniqueMalloc<norv_secvid_context> ctx(
        static_cast<norv_secvid_context *>(std::calloc(1, sizeof(norv_secvid_context))));
    if (!ctx) return nullptr;
    if (norv_secvid_ca_initialize(&ctx->tee_ctx) != TEEC_SUCCESS) return nullptr;
    if (norv_secvid_ca_open_session(&ctx->tee_ctx, &ctx->tee_session, &uuid) != TEEC_SUCCESS) {
        norv_secvid_ca_finalize(&ctx->tee_ctx);
        return nullptr;
    }
    return ctx.release();
}

int norv_secvid_send_command(norv_secvid_context *handle, uint32_t id, void *arg) {
    if (handle != nullptr) handle->last_result = norv_secvid_result{};
    for (const Command &command : kCommands) {
        if (command.id == id) return command.run(handle, arg);
    }
    NORV_SECVID_CA_LOG("Unknown command ID %d\n\n", static_cast<int>(id));
    return -1;
}

int norv_secvid_last_result(const norv_secvid_context *handle, norv_secvid_result *out) {
    if (handle == nullptr || out == nullptr) return -1;
    *out = handle->last_result;
    return 0;
}

void norv_secvid_close_session(norv_secvid_context *handle) {
    if (handle == nullptr) return;
    norv_secvid_release_shared_memory(handle);
    norv_secvid_ca_close_session(&handle->tee_session);
    norv_secvid_ca_finalize(&handle->tee_ctx);
    std::free(handle);
}

}  // extern "C"
