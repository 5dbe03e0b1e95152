// SPDX-License-Identifier: BSD-2-Clause
#include "ta_builds.h"

#include <atomic>
#include <cstring>

// Each build's entry points, renamed when its objects were joined into one
// (sim/tee/CMakeLists.txt); everything else of a build is local to it.
#define NORV_SIM_TA_BUILD_ENTRY_POINTS(b)                                                                     \
    TEE_Result norv_sim_ta_##b##_TA_CreateEntryPoint(void);                                                  \
    void norv_sim_ta_##b##_TA_DestroyEntryPoint(void);                                                       \
    TEE_Result norv_sim_ta_##b##_TA_OpenSessionEntryPoint(uint32_t, TEE_Param[TEE_NUM_PARAMS], void **);    \
    void norv_sim_ta_##b##_TA_CloseSessionEntryPoint(void *);                                                \
    TEE_Result norv_sim_ta_##b##_TA_InvokeCommandEntryPoint(void *, uint32_t, uint32_t, TEE_Param[TEE_NUM_PARAMS]);
extern "C" {
// Keeps a table of entry points for each of the two builds, both linked into the same program, and
// an atomic that says which one is in force. install() changes only that selection; installed()
// turns it into a reference to a table of static lifetime, which stays valid after a later
// install(). parse_build() maps text to a build without installing it.
NORV_SIM_TA_BUILD_ENTRY_POINTS(product)
NORV_SIM_TA_BUILD_ENTRY_POINTS(bringup)
}
// Initialized by position, so the order here must follow the members of internal_api::EntryPoints.
#define NORV_SIM_TA_BUILD_TABLE(b)                                                                            \
    {                                                                                                          \
        norv_sim_ta_##b##_TA_CreateEntryPoint, norv_sim_ta_##b##_TA_DestroyEntryPoint,                         \
            norv_sim_ta_##b##_TA_OpenSessionEntryPoint, norv_sim_ta_##b##_TA_CloseSessionEntryPoint,           \
            norv_sim_ta_##b##_TA_InvokeCommandEntryPoint                                                       \
    }

namespace norv_sim_tee::ta {
namespace {

const internal_api::EntryPoints kProduct = NORV_SIM_TA_BUILD_TABLE(product);
const internal_api::EntryPoints kBringup = NORV_SIM_TA_BUILD_TABLE(bringup);

// Atomic, so one thread may install a build while another opens a session.
std::atomic<Build> g_installed{Build::Product};

}  // namespace

void install(Build build) { g_installed.store(build); }

const internal_api::EntryPoints &installed() { return g_installed.load() == Build::Bringup ? kBringup : kProduct; }

// The match is exact, case included; any other text returns false and leaves *out untouched. text
// must not be null, since strcmp reads it.
bool parse_build(const char *text, Build *out) {
    if (std::strcmp(text, "product") == 0) *out = Build::Product;
    else if (std::strcmp(text, "bringup") == 0) *out = Build::Bringup;
    else return false;
    return true;
}

}  // namespace norv_sim_tee::ta
