/* SPDX-License-Identifier: BSD-2-Clause */
/* Commands of the probe trusted application (probe_ta.c). */
#ifndef NORV_TESTS_SIM_TEE_PROBE_TA_H
#define NORV_TESTS_SIM_TEE_PROBE_TA_H

enum {
	PROBE_ALIVE = 0,          /* success */
	PROBE_PANIC = 1,          /* TEE_Panic */
	PROBE_PANIC_HOLDING = 2,  /* TEE_Panic while holding memory and an operation */
	PROBE_ACCESS = 3,         /* TEE_CheckMemoryAccessRights(flags params[1].a, params[0] + params[1].b, size params[2].a) */
	PROBE_ACCESS_OWN_HEAP = 4, /* the same on 64 bytes of its own heap */
	PROBE_AES_CTR = 5,        /* AES-128-CTR in 7-byte pieces: key || IV || input in params[0], out in params[1] */
	PROBE_HMAC = 6,           /* HMAC-SHA256 of params[1] under params[0], compared with params[2] */
	PROBE_FREE_FOREIGN = 7,   /* TEE_Free of memory that is not the instance's (a panic) */
};

#endif
