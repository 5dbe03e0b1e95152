// init-hw: the secure initialisation that the daemon does for the driver's TYPE=hardware request.
#include <cstdio>

#include "commands.h"

namespace bringup {

int runInitHw(const Args &)
{
    Session session;
    if (!session.valid())
        return fail(kExitFailed, "init-hw", "cannot open a session with the secure video trusted application");
    int32_t status = -1;
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_INIT_VPU_HW, &status) != 0)
        return fail(kExitFailed, "init-hw", "the trusted application refused to initialise the VPU (status %d)",
                    static_cast<int>(status));
    printf("status=%d\n", static_cast<int>(status));
    return kExitOk;
}

}  // namespace bringup
