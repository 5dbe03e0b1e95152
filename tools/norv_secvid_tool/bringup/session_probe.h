/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Why no session with the secure video trusted application opens. The
 * library logs a refused open but has no session to keep the answer in, so
 * the probe asks the TEE Client API itself, once, as the library does
 * (default TEE, public login), and closes whatever it opened.
 */
#ifndef NORV_SECVID_TOOL_SESSION_PROBE_H
#define NORV_SECVID_TOOL_SESSION_PROBE_H

#include <cstdint>
#include <string>

#include "diagnosis.h"

namespace bringup {

struct SessionProbe {
    enum Stage { kNoContext, kRefused, kOpened } stage = kNoContext;
    uint32_t result = 0;  // of TEEC_InitializeContext (kNoContext) or TEEC_OpenSession (kRefused)
    uint32_t origin = 0;  // kRefused only
};

SessionProbe probeSession();

/*
 * Why the probe's session did not open, and what to do: no TEE context (the
 * device, its group, the supplicant), the trusted application missing (its
 * file under /lib/optee_armtz/), the supplicant, or the answer as it came.
 */
Diagnosis diagnose(const SessionProbe &probe);

/* /lib/optee_armtz/<uuid>.ta, where tee-supplicant looks for the trusted application by default. */
std::string trustedApplicationFile();

}  // namespace bringup

#endif
