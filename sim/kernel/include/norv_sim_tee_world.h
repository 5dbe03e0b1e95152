/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What the simulated TEE driver (the preload, sim/kernel/preload/tee_*)
 * calls behind /dev/tee0: the simulated secure world of sim/tee (OP-TEE's
 * part and the trusted application) with its trace, accounting and fault
 * injection. The driver loads libnorv_sim_tee_world.so (from beside the
 * preload, or NORV_SIM_TEE_WORLD) when a TEE device is first opened and
 * takes this table from norv_sim_tee_world_get().
 */
#ifndef NORV_SIM_TEE_WORLD_H
#define NORV_SIM_TEE_WORLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NORV_SIM_TEE_WORLD_VERSION 1
#define NORV_SIM_TEE_WORLD_FILE_NAME "libnorv_sim_tee_world.so"

/* A parameter as the driver resolved it. */
typedef struct norv_sim_tee_world_param {
    uint64_t attr;     /* TEE_IOCTL_PARAM_ATTR_TYPE_*, already checked */
    uint64_t a, b, c;  /* values in and out; a memref's size in b, answered in b */
    /* Memrefs only: exactly one of these, or null_buffer. */
    void *mem;         /* ordinary shared memory, the reference's offset applied */
    int dmabuf_fd;     /* a registered DMA-BUF (the driver's own descriptor), or -1 */
    uint64_t offset;   /* into the DMA-BUF */
    int null_buffer;   /* TEE_MEMREF_NULL */
} norv_sim_tee_world_param;

/* Calls that fault injection can fail. */
enum { NORV_SIM_TEE_WORLD_FAIL_INITIALIZE = 0, NORV_SIM_TEE_WORLD_FAIL_OPEN_SESSION = 1,
       NORV_SIM_TEE_WORLD_FAIL_INVOKE = 2, NORV_SIM_TEE_WORLD_FAIL_REGISTER = 3 };

typedef struct norv_sim_tee_world {
    int version;
    /* Ids of new driver objects (the simulator's, shared with the trace), counted live until closed or freed. */
    uint32_t (*context_opened)(void);
    void (*context_closed)(uint32_t ctx);
    uint32_t (*shm_created)(void);
    void (*shm_freed)(uint32_t shm);
    /* One trace line (no newline). */
    void (*trace)(const char *line);
    /* An accounting violation: counted, traced as "fault <text>", and on stderr. */
    void (*fault)(const char *text);
    /* 1 when an injected failure replaces the call: its result and origin. */
    int (*take_fail)(int call, uint32_t cmd, uint32_t *result, uint32_t *origin);
    /* `uuid` as the uAPI carries it (big-endian fields). Returns the TEE result; `session` is set on success. */
    uint32_t (*open_session)(uint32_t ctx, const uint8_t uuid[16], uint32_t login, norv_sim_tee_world_param *params,
                             uint32_t num_params, uint32_t *session, uint32_t *origin);
    uint32_t (*invoke)(uint32_t session, uint32_t func, norv_sim_tee_world_param *params, uint32_t num_params,
                       uint32_t *origin);
    void (*close_session)(uint32_t session);
} norv_sim_tee_world;

const norv_sim_tee_world *norv_sim_tee_world_get(void);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_TEE_WORLD_H */
