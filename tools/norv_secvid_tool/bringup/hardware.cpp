// SPDX-License-Identifier: BSD-2-Clause
// init-hw: the secure initialisation that the daemon does for the driver's TYPE=hardware request.
#include <cstdio>

#include "commands.h"
#include "tee_result.h"

namespace bringup {

int runInitHw(const Args &)
{
    Session session;
    if (!session.valid())
        return fail(kExitFailed, "init-hw", "%s", session.failure().c_str());
    int32_t status = -1;
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_INIT_VPU_HW, &status) != 0)
        return fail(kExitFailed, "init-hw", "the trusted application refused to initialise the VPU (status %d): %s",
                    static_cast<int>(status), describe(session.lastResult()).c_str());
    printf("status=%d\n", static_cast<int>(status));
    return kExitOk;
}

}  // namespace bringup
