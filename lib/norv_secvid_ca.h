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

/* Command ids; equal to the trusted application's own command ids. */
#define NORV_SECVID_CMD_LOAD_FW 0u
#define NORV_SECVID_CMD_DECRYPT_BITSTREAM 1u
#define NORV_SECVID_CMD_INIT_VPU_HW 2u
#define NORV_SECVID_CMD_DUMP_DATA 3u

/* Size that the secure firmware buffer must have: 4 MiB. */
#define NORV_SECVID_FW_BUFFER_SIZE 0x400000u

/* Opaque session record; only norv_secvid_open_session creates one. */
typedef struct norv_secvid_context norv_secvid_context;

/*
 * Firmware descriptor of NORV_SECVID_CMD_LOAD_FW. The same 96 bytes travel to
 * the trusted application, so the layout is a wire format (native byte order).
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

/* Request of NORV_SECVID_CMD_DECRYPT_BITSTREAM. */
typedef struct norv_secvid_bitstream_req {
    int32_t in_fd;     /* buffer holding the encrypted bitstream (must allow a shared read/write mapping) */
    size_t in_len;     /* encrypted bytes from the start of in_fd; must lie within the buffer */
    int32_t out_fd;    /* protected DMA-BUF output buffer */
    size_t out_size;   /* bytes of out_fd, from its start, that may be written */
    uint64_t out_len;  /* out: decrypted bytes; written on success only */
} norv_secvid_bitstream_req;

/* Request of NORV_SECVID_CMD_DUMP_DATA. */
typedef struct norv_secvid_dump_req {
    int32_t fd;      /* protected DMA-BUF frame buffer */
    uint8_t *dst;    /* caller's destination memory */
    uint64_t *size;  /* in: bytes to take from the start of fd (capacity of dst);
                        out: bytes produced, 0 after a failed command, unchanged
                        when the call fails before the command */
} norv_secvid_dump_req;

/* ---- Sessions and commands ---------------------------------------------- */

/* Opens a session with the secure video trusted application; null on failure. */
NORV_SECVID_API norv_secvid_context *norv_secvid_open_session(void);

/*
 * Runs command `id` on the session with its argument:
 *   NORV_SECVID_CMD_LOAD_FW           norv_secvid_fw_desc *
 *   NORV_SECVID_CMD_DECRYPT_BITSTREAM norv_secvid_bitstream_req *
 *   NORV_SECVID_CMD_INIT_VPU_HW       int32_t * status, set to the result
 *   NORV_SECVID_CMD_DUMP_DATA         norv_secvid_dump_req *
 * Returns 0 on success, -1 on failure or for an unknown id. Buffers named by a
 * command are registered with the TEE once per session and stay registered
 * until the session is closed (at most 64 bitstream and 64 frame buffers).
 */
NORV_SECVID_API int norv_secvid_send_command(norv_secvid_context *handle, uint32_t id, void *arg);

/* Releases every registration, closes the session and frees the handle. Null is ignored. */
NORV_SECVID_API void norv_secvid_close_session(norv_secvid_context *handle);

/* ---- TEE call layer: one guarded TEE Client API call each ------------- */

/* TEEC_InitializeContext on the default TEE. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_initialize(TEEC_Context *context);
/* TEEC_OpenSession with TEEC_LOGIN_PUBLIC, no connection data, no operation. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_open_session(TEEC_Context *context, TEEC_Session *session,
                                                        const TEEC_UUID *uuid);
/* TEEC_InvokeCommand; note the operation comes before the command id. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_sendcommand(TEEC_Session *session, TEEC_Operation *operation,
                                                       uint32_t command_id);
/* TEEC_FinalizeContext; null is ignored. */
NORV_SECVID_API void norv_secvid_ca_finalize(TEEC_Context *context);
/* TEEC_CloseSession; null is ignored. */
NORV_SECVID_API void norv_secvid_ca_close_session(TEEC_Session *session);
/* Sets shm->flags to TEEC_MEM_INPUT | TEEC_MEM_OUTPUT and registers DMA-BUF `fd`. */
NORV_SECVID_API TEEC_Result norv_secvid_ca_register_fd(TEEC_Context *context, TEEC_SharedMemory *shm, int32_t fd);

/* ---- DMA-BUF heap helpers ---------------------------------------------- */

/* Allocates `len` bytes from the heap device at `heap_path` (O_RDWR|O_CLOEXEC buffer).
 * Returns the new descriptor, open's negative result, or -1 when the heap refuses. */
NORV_SECVID_API int norv_dma_malloc_buffer(const char *heap_path, size_t len);
/* Closes a buffer descriptor; negative descriptors are ignored. */
NORV_SECVID_API void norv_dma_free_buffer(int fd);
/* Inode number of the file behind `fd` (equal for all descriptors of one buffer); 0 if none. */
NORV_SECVID_API uint64_t norv_dma_get_buffer_id(int fd);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SECVID_CA_H */
