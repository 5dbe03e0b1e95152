/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Firmware images of the simulated platform: a payload packed in the image
 * format of the simulated trusted application (sim/tee/README.md) and
 * written under the sandbox's /lib/firmware. Library
 * norv_sim_firmware_image, which links the simulated TEE's controls for the
 * format; the raw file writer is norv_sim_firmware_install
 * (norv_sim_platform.h).
 */
#ifndef NORV_SIM_FIRMWARE_IMAGE_H
#define NORV_SIM_FIRMWARE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Packs `len` bytes of `payload` as firmware version `major`.`minor` and
 * writes the image to /lib/firmware/<name> (as norv_sim_firmware_install:
 * sub-folders created, "." or ".." parts refused). Returns 0, or -1 with
 * errno. */
int norv_sim_firmware_install_image(const char *name, const void *payload, size_t len, uint16_t major,
                                    uint16_t minor);

#ifdef __cplusplus
}
#endif

#endif /* NORV_SIM_FIRMWARE_IMAGE_H */
