// SPDX-License-Identifier: BSD-2-Clause
#include "tee_result.h"

#include <cstdio>

namespace bringup {

namespace {

// Codes that an older tee_client_api.h may lack, with OP-TEE's values.
constexpr uint32_t kErrorExternalCancel = 0xFFFF0011u;
constexpr uint32_t kErrorStorageNoSpace = 0xFFFF3041u;
constexpr uint32_t kErrorStorageNotAvailable = 0xF0100003u;

const char *resultName(uint32_t result)
{
    switch (result) {
    case TEEC_SUCCESS: return "TEEC_SUCCESS";
    case TEEC_ERROR_GENERIC: return "TEEC_ERROR_GENERIC";
    case TEEC_ERROR_ACCESS_DENIED: return "TEEC_ERROR_ACCESS_DENIED";
    case TEEC_ERROR_CANCEL: return "TEEC_ERROR_CANCEL";
    case TEEC_ERROR_ACCESS_CONFLICT: return "TEEC_ERROR_ACCESS_CONFLICT";
    case TEEC_ERROR_EXCESS_DATA: return "TEEC_ERROR_EXCESS_DATA";
    case TEEC_ERROR_BAD_FORMAT: return "TEEC_ERROR_BAD_FORMAT";
    case TEEC_ERROR_BAD_PARAMETERS: return "TEEC_ERROR_BAD_PARAMETERS";
    case TEEC_ERROR_BAD_STATE: return "TEEC_ERROR_BAD_STATE";
    case TEEC_ERROR_ITEM_NOT_FOUND: return "TEEC_ERROR_ITEM_NOT_FOUND";
    case TEEC_ERROR_NOT_IMPLEMENTED: return "TEEC_ERROR_NOT_IMPLEMENTED";
    case TEEC_ERROR_NOT_SUPPORTED: return "TEEC_ERROR_NOT_SUPPORTED";
    case TEEC_ERROR_NO_DATA: return "TEEC_ERROR_NO_DATA";
    case TEEC_ERROR_OUT_OF_MEMORY: return "TEEC_ERROR_OUT_OF_MEMORY";
    case TEEC_ERROR_BUSY: return "TEEC_ERROR_BUSY";
    case TEEC_ERROR_COMMUNICATION: return "TEEC_ERROR_COMMUNICATION";
    case TEEC_ERROR_SECURITY: return "TEEC_ERROR_SECURITY";
    case TEEC_ERROR_SHORT_BUFFER: return "TEEC_ERROR_SHORT_BUFFER";
    case kErrorExternalCancel: return "TEEC_ERROR_EXTERNAL_CANCEL";
    case TEEC_ERROR_TARGET_DEAD: return "TEEC_ERROR_TARGET_DEAD";
    case kErrorStorageNoSpace: return "TEEC_ERROR_STORAGE_NO_SPACE";
    case kErrorStorageNotAvailable: return "TEEC_ERROR_STORAGE_NOT_AVAILABLE";
    default: return nullptr;
    }
}

}  // namespace

const char kRegisterRemedy[] =
    "the kernel may lack TEE_IOC_SHM_REGISTER_FD (mainline from Linux 6.18; earlier only in vendor and Linaro "
    "trees), or refuse this heap's buffers (mainline registers only those of the TEE's own protected heap; others "
    "need to be physically contiguous): 'norv_secvid_tool check' tells, heap by heap";

std::string resultText(uint32_t result)
{
    char code[16];
    snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(result));
    const char *name = resultName(result);
    return name != nullptr ? std::string(name) + " (" + code + ")" : std::string("result ") + code;
}

std::string originText(uint32_t origin)
{
    switch (origin) {
    case TEEC_ORIGIN_API: return "the TEE client library";
    case TEEC_ORIGIN_COMMS: return "the TEE driver (communication with the TEE)";
    case TEEC_ORIGIN_TEE: return "the TEE";
    case TEEC_ORIGIN_TRUSTED_APP: return "the trusted application";
    default: {
        char text[32];
        snprintf(text, sizeof(text), "origin 0x%x", static_cast<unsigned>(origin));
        return text;
    }
    }
}

bool answered(const norv_secvid_result &answer, uint32_t result, uint32_t origin)
{
    return answer.call != NORV_SECVID_CALL_NONE && answer.result == result && answer.origin == origin;
}

std::string describe(const norv_secvid_result &answer)
{
    switch (answer.call) {
    case NORV_SECVID_CALL_NONE:
        return "no answer of the TEE";
    case NORV_SECVID_CALL_REGISTER:
        return "the TEE refused to register the buffer: " + resultText(answer.result);
    default:
        return resultText(answer.result) + " from " + originText(answer.origin);
    }
}

}  // namespace bringup
