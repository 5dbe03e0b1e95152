// SPDX-License-Identifier: BSD-2-Clause
#include "systemd_units.h"

#include <unistd.h>

namespace bringup {

namespace {

// systemd's unit directories for system units, the administrator's first.
const char *const kUnitDirs[] = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                 "/usr/lib/systemd/system", "/lib/systemd/system"};

bool haveUnit(const char *name)
{
    for (const char *dir : kUnitDirs) {
        if (access((std::string(dir) + "/" + name).c_str(), F_OK) == 0)
            return true;
    }
    return false;
}

bool haveProgram(const char *path) { return access(path, X_OK) == 0; }

}  // namespace

std::string supplicantStartRemedy()
{
    if (haveUnit("tee-supplicant@.service"))
        return "start it (systemctl start tee-supplicant@teepriv0; its log: journalctl -u tee-supplicant@teepriv0)";
    if (haveUnit("tee-supplicant.service"))
        return "start it (systemctl start tee-supplicant; its log: journalctl -u tee-supplicant)";
    if (haveProgram("/usr/sbin/tee-supplicant") || haveProgram("/usr/bin/tee-supplicant"))
        return "start it (tee-supplicant -d): this system has the program but no systemd unit for it";
    return "install OP-TEE's tee-supplicant (Debian: apt install tee-supplicant) and start it";
}

}  // namespace bringup
