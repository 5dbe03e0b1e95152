/* SPDX-License-Identifier: BSD-2-Clause */
// The build of the simulated trusted application that the sessions a test
// opens run, for the test's length: the bring-up build for a test that dumps,
// the product build (the default) again afterwards.
#ifndef NORV_TESTS_SUPPORT_INSTALLED_TA_H
#define NORV_TESTS_SUPPORT_INSTALLED_TA_H

#include <norv_sim_tee.h>

namespace norv_test {

class InstalledTa {
public:
    explicit InstalledTa(norv_sim_tee_ta_build build) { norv_sim_tee_install_ta(build); }
    ~InstalledTa() { norv_sim_tee_install_ta(NORV_SIM_TEE_TA_PRODUCT); }
    InstalledTa(const InstalledTa &) = delete;
    InstalledTa &operator=(const InstalledTa &) = delete;
};

// The environment that gives a program started by a test the bring-up build.
constexpr const char *kBringUpTaEnv = "NORV_SIM_TEE_TA=bringup";

}  // namespace norv_test

#endif
