/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Test controls of the simulated TEE (sim/tee).
 *
 * In-process: call these functions, exported by libnorv_sim_tee_world.so,
 * the secure world behind the simulated TEE driver that OP-TEE's libteec
 * talks to (its trace lines are the driver's, see sim/tee/README.md).
 * Out of process (a daemon started by a test): the same controls through the
 * environment, read once when the simulator is loaded:
 *   NORV_SIM_TEE_TRACE=<file>      append every trace line to <file>
 *   NORV_SIM_TEE_FAIL=<rules>      fault injection, rules as norv_sim_tee_fail_rules()
 *   NORV_SIM_TEE_OPEN_SESSION_US=<n>  cost of each TEEC_OpenSession (busy wait)
 *   NORV_SIM_TEE_TA=product|bringup   the trusted application's build installed
 * At process exit the simulator appends a final "exit" line with the live
 * counts and the number of faults (see README in sim/tee).
 *
 * Trace lines (one per TEEC call, stable format, parsed by tests):
 *   initialize ctx=<id> name=<null|text> result=0x<hex>
 *   finalize ctx=<id>
 *   open_session ctx=<id> session=<id> uuid=<canonical> login=<n> result=0x<hex> origin=<n>
 *   close_session session=<id>
 *   invoke session=<id> cmd=<n> types=0x<hex> result=0x<hex> origin=<n> p0=<param> p1=<param> p2=<param> p3=<param>
 *     <param> is none | value | tmp:size=<n> | reg:shm=<id>:size=<n>:offset=<n>
 *     (or bad, for a type nibble that the API refuses)
 *   register ctx=<id> shm=<id> fd=<n> flags=0x<hex> size=<n> heap=<name|-> result=0x<hex>
 *   release shm=<id>
 *   fault <text>          accounting violation; a test that sees one fails
 *   exit contexts=<n> sessions=<n> shms=<n> faults=<n>
 * Ids are the simulator's own (1, 2, ... per kind, never reused; 0 for none,
 * e.g. a null argument or a refused call). Results are lowercase hex without
 * padding (result=0x0, types=0x6e5), other numbers decimal. An invoke shows
 * each reference as the caller passed it; a register line shows the buffer's
 * size and heap (0 and - when it is no simulated dma-buf). A fault line
 * follows the line of the call that revealed it.
 */
#ifndef NORV_SIM_TEE_H
#define NORV_SIM_TEE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the simulated TEE: TEEC_InitializeContext takes it or NULL. */
#define NORV_SIM_TEE_NAME "norv-sim-tee"

/* The simulated secure video trusted application. */
/* Written out independently of the library's header on purpose (oracle copy). */
#define NORV_SIM_TA_UUID_TEXT "ce3961c8-1500-4ab9-a2b0-d7440c83816a"

/* Trace kept in memory since the last clear, as newline-terminated lines
 * (at most the last 10000; the trace file keeps all). The text stays valid
 * until the same thread calls this again. */
const char *norv_sim_tee_trace(void);
void norv_sim_tee_trace_clear(void);

/*
 * Fault injection. `call` is one of "initialize", "open_session", "invoke",
 * "register". For "invoke", `cmd` selects the command id (-1: any). The next
 * `times` matching calls (-1: all) return `result` with `origin`, without
 * reaching the trusted application.
 */
void norv_sim_tee_fail(const char *call, int64_t cmd, uint32_t result, uint32_t origin, int times);
/* The same from text: "call[/cmd]=result,origin[,times]" separated by ';'. Returns 0 or -1. */
int norv_sim_tee_fail_rules(const char *rules);
/* Removes every injected fault. */
void norv_sim_tee_fail_clear(void);

/* Value that the trusted application's next decrypt or dump reports in value a
 * (overriding the true count) for `times` calls; for testing the widening. */
void norv_sim_tee_force_value_a(uint32_t a, int times);

/*
 * The build of the trusted application that sessions opened from now on
 * run, as installing another .ta file of the UUID does on a board; open
 * sessions keep theirs. The product build (the default, what a board ships)
 * loads firmware and refuses every dump; the bring-up build
 * (CFG_NORV_SECVID_TA_DUMP=y) dumps decrypted frames and refuses to load
 * firmware.
 */
typedef enum norv_sim_tee_ta_build { NORV_SIM_TEE_TA_PRODUCT = 0, NORV_SIM_TEE_TA_BRINGUP = 1 } norv_sim_tee_ta_build;
void norv_sim_tee_install_ta(norv_sim_tee_ta_build build);

/* Busy-wait cost of each TEEC_OpenSession, in microseconds. */
void norv_sim_tee_set_open_session_cost_us(uint32_t us);

typedef struct norv_sim_tee_counts {
    uint32_t contexts;  /* live */
    uint32_t sessions;  /* live */
    uint32_t shms;      /* live registrations */
    uint32_t faults;    /* accounting violations since start */
} norv_sim_tee_counts;
void norv_sim_tee_get_counts(norv_sim_tee_counts *out);

/* Keys of the simulated trusted application (16 bytes each). */
void norv_sim_tee_firmware_key(uint8_t key[16]);
void norv_sim_tee_content_key(uint8_t key[16]);

/*
 * Firmware image format of the simulator (see sim/tee/README.md):
 * packs `plain` into an image that the trusted application's command 0
 * accepts. Returns the image size, or 0 when `out_cap` is too small.
 */
size_t norv_sim_fw_pack(const void *plain, size_t plain_len, uint16_t major, uint16_t minor, void *out,
                        size_t out_cap);
/* Bytes that an image of `plain_len` payload bytes occupies. */
size_t norv_sim_fw_image_size(size_t plain_len);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_TEE_H */
