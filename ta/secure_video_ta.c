/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Session entry points and the command table of the secure video trusted
 * application.
 */
#include <tee_internal_api.h>
#include <tee_internal_api_extensions.h>

#include "norv_secvid_ta_protocol.h"
#include "secure_video_ta.h"

#define MEM_IN TEE_PARAM_TYPE_MEMREF_INPUT
#define MEM_OUT TEE_PARAM_TYPE_MEMREF_OUTPUT
#define NONE TEE_PARAM_TYPE_NONE

struct command {
	uint32_t id;
	uint32_t param_types;
	uint32_t secure; /* bit i: memref i must be secure memory, else ordinary shared memory */
	TEE_Result (*run)(TEE_Param params[TEE_NUM_PARAMS]);
};

static TEE_Result init_vpu_hw(TEE_Param params[TEE_NUM_PARAMS])
{
	(void)params;
	return TEE_SUCCESS;
}

static TEE_Result refused(TEE_Param params[TEE_NUM_PARAMS])
{
	(void)params;
	return TEE_ERROR_ACCESS_DENIED;
}

/*
 * A build either loads firmware or dumps secure buffers, never both, so no
 * build can hand the firmware it decrypted back to the normal world: the TEE
 * Internal API gives a TA no identity of a buffer that outlasts a call, by
 * which it could tell the firmware buffer from a frame. The build a product
 * ships loads firmware and returns no secure memory; the bring-up build
 * (CFG_NORV_SECVID_TA_DUMP=y) dumps decrypted frames and loads no firmware.
 */
#ifdef CFG_NORV_SECVID_TA_DUMP
#define LOAD_FW refused
#define DUMP_DATA norv_ta_dump_data
#else
#define LOAD_FW norv_ta_load_fw
#define DUMP_DATA refused
#endif

static const struct command commands[] = {
	{ NORV_SECVID_CMD_LOAD_FW, NORV_SECVID_TA_LOAD_FW_PARAM_TYPES, 1u << 1, LOAD_FW },
	{ NORV_SECVID_CMD_DECRYPT_BITSTREAM, NORV_SECVID_TA_DECRYPT_BITSTREAM_PARAM_TYPES, 1u << 1,
	  norv_ta_decrypt_bitstream },
	{ NORV_SECVID_CMD_INIT_VPU_HW, NORV_SECVID_TA_INIT_VPU_HW_PARAM_TYPES, 0, init_vpu_hw },
	{ NORV_SECVID_CMD_DUMP_DATA, NORV_SECVID_TA_DUMP_DATA_PARAM_TYPES, 1u << 0, DUMP_DATA },
};

/*
 * Every reference must name memory that the client may hand over, in the
 * direction of its type, and lie where the command expects it: protected
 * buffers in secure memory, the others in ordinary (non-secure) shared
 * memory, so that a client cannot make the application write decrypted
 * content where the normal world reads it.
 */
static bool memory_as_expected(const struct command *c, uint32_t types, TEE_Param params[TEE_NUM_PARAMS])
{
	for (uint32_t i = 0; i < TEE_NUM_PARAMS; i++) {
		uint32_t type = TEE_PARAM_TYPE_GET(types, i);
		uint32_t access = TEE_MEMORY_ACCESS_ANY_OWNER;

		if (type == MEM_IN)
			access |= TEE_MEMORY_ACCESS_READ;
		else if (type == MEM_OUT)
			access |= TEE_MEMORY_ACCESS_READ | TEE_MEMORY_ACCESS_WRITE;
		else
			continue;
		access |= (c->secure >> i) & 1u ? TEE_MEMORY_ACCESS_SECURE : TEE_MEMORY_ACCESS_NONSECURE;
		if (!params[i].memref.buffer && params[i].memref.size)
			return false;
		if (TEE_CheckMemoryAccessRights(access, params[i].memref.buffer, params[i].memref.size) != TEE_SUCCESS)
			return false;
	}
	return true;
}

TEE_Result TA_CreateEntryPoint(void)
{
	return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void)
{
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS], void **session)
{
	TEE_Identity client = { };

	(void)params;
	/* Public login only. */
	if (TEE_GetPropertyAsIdentity(TEE_PROPSET_CURRENT_CLIENT, "gpd.client.identity", &client) != TEE_SUCCESS ||
	    client.login != TEE_LOGIN_PUBLIC)
		return TEE_ERROR_ACCESS_DENIED;
	if (param_types != TEE_PARAM_TYPES(NONE, NONE, NONE, NONE))
		return TEE_ERROR_BAD_PARAMETERS;
	/* The application keeps nothing of a session. */
	*session = NULL;
	return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *session)
{
	(void)session;
}

TEE_Result TA_InvokeCommandEntryPoint(void *session, uint32_t cmd, uint32_t param_types,
				      TEE_Param params[TEE_NUM_PARAMS])
{
	(void)session;
	for (size_t i = 0; i < sizeof(commands) / sizeof(commands[0]); i++) {
		const struct command *c = &commands[i];

		if (c->id != cmd)
			continue;
		if (param_types != c->param_types || !memory_as_expected(c, param_types, params))
			return TEE_ERROR_BAD_PARAMETERS;
		return c->run(params);
	}
	return TEE_ERROR_BAD_PARAMETERS;
}
