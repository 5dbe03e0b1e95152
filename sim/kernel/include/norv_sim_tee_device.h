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

/* The driver name under which sysfs describes the simulated TEE devices. */
#define NORV_SIM_TEE_DRIVER "norv_sim_tee"
/* Describes tee0 and teepriv0 in /sys as Linux describes a TEE driver's
 * devices: /sys/class/tee/<name> links to
 * /sys/devices/platform/norv-sim-tee/tee/<name> (files dev and uevent, links
 * device and subsystem), whose parent's driver link names the driver,
 * /sys/bus/platform/drivers/norv_sim_tee. A program tells the simulated
 * board from a real one by that name, as it would tell OP-TEE's driver
 * ("optee"). The sandbox writes it whenever it makes the devices. Returns 0
 * or -1 with errno. */
int norv_sim_tee_sysfs_create(void);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_TEE_DEVICE_H */
