// SPDX-License-Identifier: BSD-2-Clause
// TEE call layer: each function guards exactly one TEE Client API call.
//
// Null pointers stop here with TEEC_ERROR_BAD_PARAMETERS, before libteec sees
// them; the arguments that the whole library passes the same way every time
// (default TEE, public login, registrations usable in both directions) are
// fixed here; refusals of the calls that can fail leave one log line.
#include <cerrno>
#include <cstring>

#include <tee_client_api.h>
#include <tee_client_api_extensions.h>

#include "norv_secvid_ca_internal.h"

TEEC_Result norv_secvid::invoke_with_origin(TEEC_Session *session, TEEC_Operation *operation, uint32_t command_id,
                                            uint32_t *origin) {
    *origin = 0;
    // libteec would accept a null operation; the trusted application's
    // commands always get one, so a null one is a caller's mistake.
    if (session == nullptr || operation == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    const TEEC_Result result = TEEC_InvokeCommand(session, command_id, operation, origin);
    if (result != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG_AS("norv_secvid_ca_sendcommand", "InvokeCommand failed, ReturnCode=0x%x, ReturnOrigin=0x%x\n",
                              result, *origin);
    }
    return result;
}

extern "C" {

TEEC_Result norv_secvid_ca_initialize(TEEC_Context *context) {
    if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    // A null name selects the default TEE. Failures are reported by the caller.
    return TEEC_InitializeContext(nullptr, context);
}

TEEC_Result norv_secvid_ca_open_session(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *uuid) {
    if (context == nullptr || session == nullptr || uuid == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    uint32_t origin = 0;
    const TEEC_Result result =
        TEEC_OpenSession(context, session, uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin);
    if (result != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("OpenSession failed, ReturnCode=0x%x, ReturnOrigin=0x%x\n", result, origin);
    }
    return result;
}

TEEC_Result norv_secvid_ca_sendcommand(TEEC_Session *session, TEEC_Operation *operation, uint32_t command_id) {
    uint32_t origin = 0;
    return norv_secvid::invoke_with_origin(session, operation, command_id, &origin);
}

void norv_secvid_ca_finalize(TEEC_Context *context) {
    if (context == nullptr) return;
    TEEC_FinalizeContext(context);
}

void norv_secvid_ca_close_session(TEEC_Session *session) {
    if (session == nullptr) return;
    TEEC_CloseSession(session);
}

TEEC_Result norv_secvid_ca_register_fd(TEEC_Context *context, TEEC_SharedMemory *shm, int32_t fd) {
    if (context == nullptr || shm == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    // Every registration is usable in both directions, whatever the command
    // later does with it.
    shm->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    errno = 0;
    const TEEC_Result result = TEEC_RegisterSharedMemoryFileDescriptor(context, shm, fd);
    const int err = errno;
    if (result != TEEC_SUCCESS) {
        NORV_SECVID_CA_LOG("Error: TEEC_RegisterMemoryFileDescriptor() failed 0x%x\n", result);
        // The driver hands every registration a descriptor of its own; a
        // process out of them sees its registrations refused, whatever
        // result the client library made of the errno.
        if (norv_secvid::out_of_descriptors(err))
            NORV_SECVID_CA_LOG("Registration of fd=%d refused: out of file descriptors (%s)\n", fd, std::strerror(err));
    }
    return result;
}

}  // extern "C"
