/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The secure video trusted application: the commands, each entered after
 * secure_video_ta.c checked its exact parameter types and where every
 * reference lies (secure or ordinary shared memory).
 */
#ifndef NORV_TA_SECURE_VIDEO_TA_H
#define NORV_TA_SECURE_VIDEO_TA_H

#include <stdbool.h>
#include <tee_internal_api.h>

/* What the application remembers of one session. */
struct norv_ta_session {
	/* A firmware image was loaded: this session dumps nothing. */
	bool firmware_loaded;
};

TEE_Result norv_ta_load_fw(struct norv_ta_session *session, TEE_Param params[TEE_NUM_PARAMS]);
TEE_Result norv_ta_decrypt_bitstream(struct norv_ta_session *session, TEE_Param params[TEE_NUM_PARAMS]);
TEE_Result norv_ta_dump_data(struct norv_ta_session *session, TEE_Param params[TEE_NUM_PARAMS]);

#endif
