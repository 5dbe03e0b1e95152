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

#include "tee_platform.h"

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

/*
 * The remedy that fits the platform: on the simulated board, what the
 * simulator offers instead of what a board would need (a kernel module, a
 * device tree, a systemd unit).
 */
inline const std::string &remedyFor(const TeePlatform &platform, const std::string &board,
                                    const std::string &simulated)
{
    return platform.simulated() ? simulated : board;
}
/* The simulated board's remedy for whatever it makes itself when it starts. */
extern const char kSimulatedBoardRemedy[];

// check_tee_client.cpp
CheckResult checkLibteec();
/*
 * A session with the trusted application: skipped without a usable
 * /dev/tee0, and where a failed tee-supplicant explains a refusal.
 */
CheckResult checkSession(const CheckResult &devices, const CheckResult &supplicant, const TeePlatform &platform);

// check_tee_driver.cpp: /dev/tee0 (the client's device) and what its driver answers.
CheckResult checkTeeDevices(const TeePlatform &platform);
CheckResult checkTeeDriver(const CheckResult &devices, const TeePlatform &platform);

// check_register.cpp: one result per heap, in the heaps' order.
/*
 * Registers one page of each heap that passed with the TEE, as the library
 * registers its buffers (TEEC_RegisterSharedMemoryFileDescriptor), and
 * releases it; a refusal asks the kernel's TEE_IOC_SHM_REGISTER_FD why.
 */
std::vector<CheckResult> checkRegistrations(const CheckResult &devices, const std::vector<CheckResult> &heaps,
                                            const TeePlatform &platform);

// check_dump.cpp
/* Whether the trusted application dumps a protected buffer (bring-up build) or refuses (product build). */
CheckResult checkDump(const CheckResult &session, const std::vector<CheckResult> &heaps,
                      const std::vector<CheckResult> &registrations);

// check_heaps.cpp: one result per heap, vpu_private, vpu_protected, media_protected.
std::vector<CheckResult> checkHeaps(const TeePlatform &platform);
/* "heap-vpu_private" for /dev/dma_heap/vpu_private, and back. */
std::string heapCheckId(const std::string &path);
std::string heapOfCheck(const std::string &id);

// check_processes.cpp
/* /dev/teepriv0 and a tee-supplicant process. */
CheckResult checkSupplicant(const TeePlatform &platform);
CheckResult checkDaemon(const TeePlatform &platform);

// check_vpu.cpp
CheckResult checkVpu(const TeePlatform &platform);

}  // namespace bringup

#endif
