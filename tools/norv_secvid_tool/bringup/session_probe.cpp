// SPDX-License-Identifier: BSD-2-Clause
#include "session_probe.h"

#include <tee_client_api.h>
#include <unistd.h>

#include "norv_secvid_ca.h"
#include "tee_result.h"

namespace bringup {

SessionProbe probeSession()
{
    SessionProbe probe;
    TEEC_Context context;
    probe.result = TEEC_InitializeContext(nullptr, &context);
    if (probe.result != TEEC_SUCCESS)
        return probe;
    const TEEC_UUID uuid = NORV_SECVID_TA_UUID;
    TEEC_Session session;
    probe.result = TEEC_OpenSession(&context, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &probe.origin);
    if (probe.result == TEEC_SUCCESS) {
        probe.stage = SessionProbe::kOpened;
        TEEC_CloseSession(&session);
    } else {
        probe.stage = SessionProbe::kRefused;
    }
    TEEC_FinalizeContext(&context);
    return probe;
}

std::string trustedApplicationFile()
{
    return std::string("/lib/optee_armtz/") + NORV_SECVID_TA_FILE_NAME;
}

Diagnosis diagnose(const SessionProbe &probe)
{
    switch (probe.stage) {
    case SessionProbe::kNoContext:
        return {"no TEE context (" + resultText(probe.result) + ")",
                "check that /dev/tee0 exists, that this user may open it and that tee-supplicant runs "
                "('norv_secvid_tool check' tells which, and what to do)"};
    case SessionProbe::kOpened:
        return {"the session opened", ""};
    case SessionProbe::kRefused:
        break;
    }
    Diagnosis d{resultText(probe.result) + " from " + originText(probe.origin), ""};
    if (probe.result == TEEC_ERROR_ITEM_NOT_FOUND && probe.origin == TEEC_ORIGIN_TEE) {
        const std::string file = trustedApplicationFile();
        d.cause += ": the trusted application is not installed";
        d.remedy = "tee-supplicant loads it from " + file;
        if (access(file.c_str(), F_OK) == 0)
            d.remedy += ", which exists: check tee-supplicant's load path and that the file is signed for this TEE";
        else
            d.remedy += " (load path /lib by default): install it there";
    } else if (probe.origin == TEEC_ORIGIN_COMMS) {
        d.remedy = "check that tee-supplicant runs";
    }
    return d;
}

}  // namespace bringup
