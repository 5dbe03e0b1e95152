/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The checks of `norv_secvid_tool check`: each looks at one thing that the
 * secure video path needs, changes nothing that outlives the check (at most
 * one page per heap, freed at once, and a TEE session or registration closed
 * at once) and says what it saw; a failure also says what to do.
 */
#ifndef NORV_SECVID_TOOL_CHECK_H
#define NORV_SECVID_TOOL_CHECK_H

#include <string>
#include <vector>

namespace bringup {

enum class Verdict { kPass, kFail, kSkip };

struct CheckResult {
    std::string id;       // stable name for scripts: "tee-device", "heap-vpu_private", ...
    Verdict verdict;
    std::string saw;      // what the check saw (for a skip, why it did not run)
    std::string remedy;   // failures only
};

inline CheckResult passed(const std::string &id, const std::string &saw) { return {id, Verdict::kPass, saw, ""}; }
inline CheckResult failed(const std::string &id, const std::string &saw, const std::string &remedy)
{
    return {id, Verdict::kFail, saw, remedy};
}
inline CheckResult skipped(const std::string &id, const std::string &why) { return {id, Verdict::kSkip, why, ""}; }

// check_tee_client.cpp
CheckResult checkLibteec();
/* A session with the trusted application; a refusal that an earlier failed check explains is a skip. */
CheckResult checkSession(const std::vector<CheckResult> &earlier);

// check_tee_driver.cpp
CheckResult checkTeeDevices();
CheckResult checkTeeDriver(const CheckResult &devices);
/* Registers one page of the first protected heap that passed with TEE_IOC_SHM_REGISTER_FD, and releases it. */
CheckResult checkRegisterFd(const CheckResult &devices, const std::vector<CheckResult> &heaps);

// check_heaps.cpp: one result per heap, vpu_private, vpu_protected, media_protected.
std::vector<CheckResult> checkHeaps();
/* "heap-vpu_private" for /dev/dma_heap/vpu_private, and back. */
std::string heapCheckId(const std::string &path);
std::string heapOfCheck(const std::string &id);

// check_processes.cpp
CheckResult checkSupplicant();
CheckResult checkDaemon();

// check_vpu.cpp
CheckResult checkVpu();

}  // namespace bringup

#endif
