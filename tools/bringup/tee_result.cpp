#include "tee_result.h"

#include <cstdio>
#include <cstring>

#include <tee_client_api.h>

namespace bringup {

namespace {

// The library's own lines for a refused call (the TEE call layer's messages).
constexpr const char kOpenSessionLine[] = "OpenSession failed, ReturnCode=0x%x, ReturnOrigin=0x%x";
constexpr const char kInvokeLine[] = "InvokeCommand failed, ReturnCode=0x%x, ReturnOrigin=0x%x";
constexpr const char kRegisterLine[] = "Error: TEEC_RegisterMemoryFileDescriptor() failed 0x%x";

constexpr const char kTaFile[] = "/lib/optee_armtz/ce3961c8-1500-4ab9-a2b0-d7440c83816a.ta";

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
    case TEEC_ERROR_TARGET_DEAD: return "TEEC_ERROR_TARGET_DEAD";
    default: return nullptr;
    }
}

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

}  // namespace

TeeAnswer lastTeeAnswer(const std::string &log)
{
    TeeAnswer last;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;

        TeeAnswer answer;
        unsigned result = 0, origin = 0;
        const char *text = nullptr;
        if ((text = strstr(line.c_str(), "OpenSession failed")) != nullptr &&
            sscanf(text, kOpenSessionLine, &result, &origin) == 2)
            answer.call = TeeAnswer::kOpenSession;
        else if ((text = strstr(line.c_str(), "InvokeCommand failed")) != nullptr &&
                 sscanf(text, kInvokeLine, &result, &origin) == 2)
            answer.call = TeeAnswer::kInvoke;
        else if ((text = strstr(line.c_str(), "Error: TEEC_RegisterMemoryFileDescriptor()")) != nullptr &&
                 sscanf(text, kRegisterLine, &result) == 1)
            answer.call = TeeAnswer::kRegister;
        else
            continue;
        answer.result = result;
        answer.origin = origin;
        last = answer;
    }
    return last;
}

std::string describe(const TeeAnswer &answer)
{
    switch (answer.call) {
    case TeeAnswer::kNone:
        return "no answer of the TEE";
    case TeeAnswer::kRegister:
        return "the TEE refused to register the buffer: " + resultText(answer.result);
    default:
        return resultText(answer.result) + " from " + originText(answer.origin);
    }
}

std::string sessionFailure(const std::string &log)
{
    const TeeAnswer answer = lastTeeAnswer(log);
    std::string text = "cannot open a session with the secure video trusted application: ";
    if (answer.call != TeeAnswer::kOpenSession)
        return text + "no TEE context: check that /dev/tee0 exists, that this user may open it (group tee) "
                      "and that tee-supplicant runs";
    text += describe(answer);
    if (answer.is(TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_TEE))
        text += std::string(": the trusted application is not installed; tee-supplicant loads it from ") + kTaFile;
    else if (answer.origin == TEEC_ORIGIN_COMMS)
        text += ": check that tee-supplicant runs";
    return text;
}

}  // namespace bringup
