/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libnorv_secvid_ca: client library of the secure video trusted application.
 *
 * Sessions and commands (norv_secvid_*), the TEE call layer (norv_secvid_ca_*)
 * and DMA-BUF heap helpers (norv_dma_*). Every function reports failure by its
 * return value; none throws. Log lines go to standard output, prefixed with
 * "[NORV_SECVID_CA] <function> <line>: ".
 *
 * Threading: the library keeps no global state. A session handle must be used
 * by one thread at a time; separate sessions share nothing.
 */
#ifndef NORV_SECVID_CA_H
#define NORV_SECVID_CA_H

#include <stddef.h>
#include <stdint.h>

#include <tee_client_api.h>

#if defined(__GNUC__)
#define NORV_SECVID_API __attribute__((visibility("default")))
#else
#define NORV_SECVID_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The trusted application's protocol: its UUID (NORV_SECVID_TA_UUID,
 * NORV_SECVID_TA_UUID_STRING, NORV_SECVID_TA_FILE_NAME), the command ids
 * (NORV_SECVID_CMD_*, equal to the trusted application's own), each
 * command's parameter types, the firmware descriptor's layout, the 4 MiB
 * firmware buffer (NORV_SECVID_FW_BUFFER_SIZE) and the 1 MiB image limit
 * (NORV_SECVID_FW_MAX_IMAGE_SIZE).
 */
#include "norv_secvid_ta_protocol.h"

/*
 * The platform's DMA-BUF heaps: the secure firmware buffer comes from the
 * private heap; the VPU's protected buffers (bitstream, frames) from the
 * protected heaps.
 */
#define NORV_SECVID_HEAP_DIR "/dev/dma_heap/"
#define NORV_SECVID_HEAP_VPU_PRIVATE NORV_SECVID_HEAP_DIR "vpu_private"
#define NORV_SECVID_HEAP_VPU_PROTECTED NORV_SECVID_HEAP_DIR "vpu_protected"
#define NORV_SECVID_HEAP_MEDIA_PROTECTED NORV_SECVID_HEAP_DIR "media_protected"

/*
 * Opaque session record: the TEE context and session plus every TEE
 * registration that the commands made (the firmware buffer, up to 64
 * bitstream output buffers and up to 64 frame buffers). Only
 * norv_secvid_open_session creates one and only norv_secvid_close_session
 * frees it.
 */
typedef struct norv_secvid_context norv_secvid_context;

/*
 * Firmware descriptor of NORV_SECVID_CMD_LOAD_FW. The same 96 bytes travel to
 * the trusted application, so the layout is a wire format (native byte order,
 * offsets 0, 64, 68, 72, 80, 88, 92, 8-byte aligned). The library writes no
 * field itself; the trusted application fills the three output fields.
 *
 * `name` is relative to /lib/firmware/. One trailing ".enc" of the resulting
 * path is dropped (case matters). A name with a ".." path component (after
 * that cut) is refused with one log line before any file is touched;
 * sub-folders ("vendor/vpu.bin") and names like "a..b" are fine. A name that
 * fills all 64 bytes without a NUL is taken whole, never read past the field.
 * The file is opened once (non-blocking, close-on-exec) and must be a regular
 * file of 1 byte to 1 MiB: a FIFO, a device or a folder is refused at once
 * ("Open firmware failed"), and a missing file fails without a further line.
 * `fd` must be a DMA-BUF (see norv_secvid_send_command); once the file and
 * `size` have passed their checks, any other descriptor is refused with
 * "Refusing firmware buffer(<fd>): not a DMA-BUF" before it is registered.
 */
typedef struct norv_secvid_fw_desc {
    char name[64];      /* file name below /lib/firmware/, NUL-terminated; a ".enc" suffix is dropped */
    int32_t num_cores;  /* number of VPU cores, passed on to the trusted application */
    int32_t fd;         /* caller's DMA-BUF descriptor of the secure firmware buffer */
    uint64_t size;      /* size of that buffer; must be NORV_SECVID_FW_BUFFER_SIZE */
    uint64_t l2pages;   /* out: returned by the trusted application */
    uint32_t major;     /* out: firmware major version */
    uint32_t minor;     /* out: firmware minor version */
} norv_secvid_fw_desc;

/*
 * Request of NORV_SECVID_CMD_DECRYPT_BITSTREAM: the trusted application
 * decrypts in_len bytes of in_fd (mapped for the call only) into the start
 * of out_fd. The command fails with -1 and a log line, without reaching the
 * TEE, when in_len exceeds the input's size (fstat st_size) or the input
 * cannot be mapped shared for reading and writing (an in_len of 0 included);
 * out_fd stays registered in that case. A count from the trusted application
 * larger than out_size fails the command with one line ("Decrypt
 * bitstream(<fd>) failed: <n> bytes reported for out_size <out_size>") and
 * out_len is left as it was.
 *
 * Limit: the input must keep its size until the command returns. It is read
 * through a shared mapping of in_fd, and another writer that shrinks it below
 * in_len meanwhile (ftruncate) can make that read raise SIGBUS in the caller,
 * as any read of a mapping past the end of its file does, wherever the TEE
 * client library copies the input itself (OP-TEE's does when its driver
 * cannot register user memory); the library cannot catch it. When other
 * processes or threads can write the input, pass a memfd sealed with
 * F_SEAL_SHRINK (fcntl F_ADD_SEALS; a write seal would refuse the read-write
 * mapping) or a DMA-BUF, whose size is fixed.
 */
typedef struct norv_secvid_bitstream_req {
    int32_t in_fd;     /* buffer holding the encrypted bitstream (must allow a shared read/write mapping) */
    size_t in_len;     /* encrypted bytes from the start of in_fd; must lie within the buffer */
    int32_t out_fd;    /* protected DMA-BUF output buffer; anything else is refused */
    size_t out_size;   /* bytes of out_fd, from its start, that may be written */
    uint64_t out_len;  /* out: decrypted bytes, at most out_size; written on success only */
} norv_secvid_bitstream_req;

/*
 * Request of NORV_SECVID_CMD_DUMP_DATA: the trusted application copies the
 * first *size bytes of the frame buffer fd into dst. A null `size` fails like
 * a null request: -1, no log line, nothing registered. A count from the
 * trusted application larger than *size fails the command with one line
 * ("Dump data(<fd>) failed: <n> bytes reported for <size> asked") and stores
 * 0, so a caller never reads past what it asked for.
 */
typedef struct norv_secvid_dump_req {
    int32_t fd;      /* protected DMA-BUF frame buffer; anything else is refused */
    uint8_t *dst;    /* caller's destination memory */
    uint64_t *size;  /* in: bytes to take from the start of fd (capacity of dst);
                        out: bytes produced (never more than asked), 0 after a
                        failed command, unchanged when the call fails before
                        the command */
} norv_secvid_dump_req;

/* ---- Sessions and commands ---------------------------------------------- */

/*
 * Opens a session with the secure video trusted application on a TEE context
 * of its own. Returns the handle, or null when no session could be opened
 * (only a refused TEE session logs a line).
 */
NORV_SECVID_API norv_secvid_context *norv_secvid_open_session(void);

/*
 * Runs command `id` on the session with its argument:
 *   NORV_SECVID_CMD_LOAD_FW           norv_secvid_fw_desc *
 *   NORV_SECVID_CMD_DECRYPT_BITSTREAM norv_secvid_bitstream_req *
 *   NORV_SECVID_CMD_INIT_VPU_HW       int32_t * status, set to the result
 *   NORV_SECVID_CMD_DUMP_DATA         norv_secvid_dump_req *
 * Returns 0 on success, -1 on failure or for an unknown id (logged). A null
 * handle or argument gives -1 without a TEE call (the hardware command still
 * stores -1 through a non-null status).
 *
 * Every buffer descriptor that a command names must be a DMA-BUF: its file
 * system, as fstatfs reports it, is the DMA-BUF one (DMA_BUF_MAGIC). Any
 * other descriptor, a closed or negative one included, is refused with one
 * line, "Refusing <firmware|bitstream|frame> buffer(<fd>): not a DMA-BUF",
 * before any registration is looked up or made.
 *
 * Buffers named by a command are registered with the TEE once per session,
 * found again by the buffer's device and inode (st_dev, st_ino: a dup of a
 * registered descriptor reuses its registration, while no other file
 * passes for it, not even one whose inode number and so whose 32-bit buffer
 * id is the same) and stay registered until the session is closed or their
 * slot is given back: each session holds at most 64 bitstream output buffers
 * and 64 frame buffers at a time. When a command names a new buffer and its
 * table is full, the library first releases every registration of that table
 * whose registering descriptor no longer names the registered buffer (the
 * caller closed it, or its number now names another buffer: the library
 * asks fstat of that number, which ThreadSanitizer reports as a race when
 * another thread opens or closes the same number meanwhile; the answer is
 * safe whatever it is, and a program under ThreadSanitizer may suppress it
 * with "race:slot_descriptor_names_its_buffer"), then registers
 * the new buffer in a freed slot; so a player that allocates, uses and closes
 * buffers never runs out. A registration whose descriptor is still open on
 * its buffer is never released early, and with 64 such buffers a new one
 * fails (logged). A buffer that is still open only under a dup of a closed
 * registering descriptor may thus be released and is registered again when
 * next named. The library never closes a caller's descriptor.
 *
 * Loading firmware again on a session that holds a firmware registration
 * releases that registration first, once the new file and size have passed
 * their checks, and then registers the descriptor given now (if that
 * registration is refused, the session holds none); a session holds at most
 * one firmware registration.
 */
NORV_SECVID_API int norv_secvid_send_command(norv_secvid_context *handle, uint32_t id, void *arg);

/*
 * Releases every registration (firmware, bitstream slots 0..63, frame slots
 * 0..63), closes the TEE session, finalises its context and frees the
 * handle. Null is ignored. The handle is invalid afterwards.
 */
NORV_SECVID_API void norv_secvid_close_session(norv_secvid_context *handle);

/*
 * The TEE's answer to the latest command of a session: which call of the
 * TEE Client API the command made last, its result and return origin, and,
 * when the trusted application answered TEEC_ERROR_SHORT_BUFFER, the size it
 * asked for. norv_secvid_send_command clears it first, so after a failed
 * command `call` is NORV_SECVID_CALL_NONE when the command failed before it
 * reached the TEE (a missing firmware file, an input that cannot be mapped).
 */
#define NORV_SECVID_CALL_NONE 0u     /* no TEE call yet in this command */
#define NORV_SECVID_CALL_INVOKE 1u   /* TEEC_InvokeCommand of the command */
#define NORV_SECVID_CALL_REGISTER 2u /* TEEC_RegisterSharedMemoryFileDescriptor of one of its buffers */

typedef struct norv_secvid_result {
    uint32_t call;      /* NORV_SECVID_CALL_* */
    TEEC_Result result; /* libteec's result, TEEC_SUCCESS included */
    uint32_t origin;    /* TEEC_ORIGIN_*; TEEC_ORIGIN_API for a registration, which reports none */
    uint64_t needed;    /* TEEC_ERROR_SHORT_BUFFER: the size the trusted application asked for in the
                           output reference that was too small; 0 otherwise */
} norv_secvid_result;

/*
 * Copies the session's norv_secvid_result into *out. Returns 0, or -1 (and
 * writes nothing) for a null handle or out. Logs nothing and calls no TEE.
 * A session that could not be opened has no handle: its refusal is only
 * logged ("OpenSession failed, ...").
 */
NORV_SECVID_API int norv_secvid_last_result(const norv_secvid_context *handle, norv_secvid_result *out);

/* ---- TEE call layer: one guarded TEE Client API call each ---------------
 * Null pointers give TEEC_ERROR_BAD_PARAMETERS without calling libteec or
 * logging; otherwise libteec's result is returned unchanged, and a refused
 * open, invoke or registration logs one line with the result (and origin).
 */

/* TEEC_InitializeContext on the default TEE (null name). Logs nothing. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_initialize(TEEC_Context *context);
/* TEEC_OpenSession with TEEC_LOGIN_PUBLIC, no connection data, no operation. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_open_session(TEEC_Context *context, TEEC_Session *session,
                                                        const TEEC_UUID *uuid);
/* TEEC_InvokeCommand; note the operation comes before the command id. A null
 * operation is refused (BAD_PARAMETERS). The return origin is only logged. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_sendcommand(TEEC_Session *session, TEEC_Operation *operation,
                                                       uint32_t command_id);
/* TEEC_FinalizeContext; null is ignored. */
NORV_SECVID_API void norv_secvid_ca_finalize(TEEC_Context *context);
/* TEEC_CloseSession; null is ignored. */
NORV_SECVID_API void norv_secvid_ca_close_session(TEEC_Session *session);
/* Sets shm->flags to TEEC_MEM_INPUT | TEEC_MEM_OUTPUT and registers DMA-BUF `fd`
 * (passed on untested). The caller releases it with TEEC_ReleaseSharedMemory. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_register_fd(TEEC_Context *context, TEEC_SharedMemory *shm, int32_t fd);

/* ---- DMA-BUF heap helpers ---------------------------------------------- */

/* Allocates `len` bytes from the heap device at `heap_path` (O_RDWR|O_CLOEXEC buffer).
 * Returns the new descriptor (the caller's to close), open's negative result
 * or -1 when the heap refuses (a null path included); never logs. */
NORV_SECVID_API int norv_dma_malloc_buffer(const char *heap_path, size_t len);
/* Closes a buffer descriptor; negative descriptors are ignored. */
NORV_SECVID_API void norv_dma_free_buffer(int fd);
/* Buffer id: inode number of the file behind `fd` (equal for all descriptors of
 * one buffer). 0 for a negative fd (silently) or when fstat fails (logged). */
NORV_SECVID_API uint64_t norv_dma_get_buffer_id(int fd);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SECVID_CA_H */
