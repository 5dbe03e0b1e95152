/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * How this system starts tee-supplicant, from the unit files it has:
 * OP-TEE's client installs the template tee-supplicant@.service (started per
 * device, tee-supplicant@teepriv0) from 4.4 on, Debian 12's tee-supplicant
 * package (3.19) a plain tee-supplicant.service.
 */
#ifndef NORV_SECVID_TOOL_SYSTEMD_UNITS_H
#define NORV_SECVID_TOOL_SYSTEMD_UNITS_H

#include <string>

namespace bringup {

/* "systemctl start tee-supplicant@teepriv0", "systemctl start tee-supplicant", or, without a unit, what to run. */
std::string supplicantStartRemedy();

}  // namespace bringup

#endif
