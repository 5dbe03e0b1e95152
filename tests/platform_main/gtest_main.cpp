// SPDX-License-Identifier: BSD-2-Clause
// main() of test programs that run on the simulated platform: the program
// enters it (re-executing itself with the preload when it was started
// without it, by hand or by ctest) and runs its tests.
#include <gtest/gtest.h>

#include "norv_sim_platform.h"

int main(int argc, char **argv) {
    if (norv_sim_platform_enter(argc, argv) != 0) return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
