/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Simulated TEE devices (sim/kernel): the nodes that OP-TEE's libteec opens.
 * Processes with the preload library see /dev/tee<n> and /dev/teepriv<n>
 * files made here as the kernel's TEE driver with OP-TEE behind it (see
 * sim/kernel/README.md).
 */
#ifndef NORV_SIM_TEE_DEVICE_H
#define NORV_SIM_TEE_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NORV_SIM_TEE_DEVICE "/dev/tee0"
#define NORV_SIM_TEE_PRIV_DEVICE "/dev/teepriv0"

/* TEE_IOC_VERSION's gen_caps (TEE_GEN_CAP_*). */
#define NORV_SIM_TEE_CAP_GP 0x1u
#define NORV_SIM_TEE_CAP_PRIVILEGED 0x2u
#define NORV_SIM_TEE_CAP_REG_MEM 0x4u
#define NORV_SIM_TEE_CAP_MEMREF_NULL 0x8u
/* What /dev/tee0 reports by default: GP, REG_MEM and MEMREF_NULL, as a
 * current OP-TEE with dynamic shared memory. NORV_SIM_TEE_GEN_CAPS=<n> in a
 * process's environment overrides the gen_caps of every client device
 * that process opens (e.g. 0x1: no REG_MEM, temporary references go
 * through SHM_ALLOC and a copy). */
#define NORV_SIM_TEE_DEFAULT_CAPS (NORV_SIM_TEE_CAP_GP | NORV_SIM_TEE_CAP_REG_MEM | NORV_SIM_TEE_CAP_MEMREF_NULL)

/* Creates (or replaces) a TEE device node at `path`, mode 0666. Returns 0 or -1 with errno. */
int norv_sim_tee_device_create(const char *path, uint32_t gen_caps);
/* /dev/tee0 with the default capabilities and /dev/teepriv0 (GP, PRIVILEGED). */
int norv_sim_tee_devices_create_default(void);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_TEE_DEVICE_H */
