/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The secure video trusted application: the commands, each entered after
 * secure_video_ta.c checked its exact parameter types and where every
 * reference lies (secure or ordinary shared memory).
 */
#ifndef NORV_TA_SECURE_VIDEO_TA_H
#define NORV_TA_SECURE_VIDEO_TA_H

#include <tee_internal_api.h>

TEE_Result norv_ta_load_fw(TEE_Param params[TEE_NUM_PARAMS]);
TEE_Result norv_ta_decrypt_bitstream(TEE_Param params[TEE_NUM_PARAMS]);
TEE_Result norv_ta_dump_data(TEE_Param params[TEE_NUM_PARAMS]);

#endif
