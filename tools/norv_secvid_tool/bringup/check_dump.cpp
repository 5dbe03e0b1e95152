// SPDX-License-Identifier: BSD-2-Clause
/*
 * Whether the trusted application dumps protected frame buffers: one page of
 * the first protected heap that passed, through the library's dump command.
 * A product build of the trusted application refuses (ACCESS_DENIED from the
 * trusted application), a bring-up build (CFG_NORV_SECVID_TA_DUMP=y) dumps;
 * either is a pass, said plainly, since `dump` and `decrypt --dump` need the
 * second and a product ships the first.
 */
#include <unistd.h>

#include <cstring>
#include <vector>

#include "check.h"
#include "library_lines.h"
#include "resources.h"
#include "tee_result.h"

namespace bringup {

CheckResult checkDump(const CheckResult &session, const std::vector<CheckResult> &heaps,
                      const std::vector<CheckResult> &registrations)
{
    const char id[] = "ta-dump";
    if (session.verdict != Verdict::kPass)
        return skipped(id, "needs a session (ta-session above)");
    std::string heap;
    for (size_t i = 0; i < heaps.size() && i < registrations.size(); ++i) {
        if (heap.empty() && heaps[i].id != heapCheckId(NORV_SECVID_HEAP_VPU_PRIVATE) &&
            heaps[i].verdict == Verdict::kPass && registrations[i].verdict == Verdict::kPass)
            heap = heapOfCheck(heaps[i].id);
    }
    if (heap.empty())
        return skipped(id, "needs a protected heap whose buffers the TEE registers (heap and register checks above)");

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const UniqueFd buffer(norv_dma_malloc_buffer(heap.c_str(), page));
    Session tee;
    if (!buffer.valid() || !tee.valid())
        return skipped(id, "no page of " + heap + " or no session to try a dump with");
    std::vector<uint8_t> data(page);
    uint64_t count = page;
    norv_secvid_dump_req req;
    memset(&req, 0, sizeof(req));
    req.fd = buffer.get();
    req.dst = data.data();
    req.size = &count;
    int sent = -1;
    {
        // A product build's refusal is the expected answer: what the library
        // logs of it, this check's line says.
        const LibraryLines quiet(LibraryLines::To::kNowhere);
        sent = norv_secvid_send_command(tee.get(), NORV_SECVID_CMD_DUMP_DATA, &req);
    }
    if (sent == 0)
        return passed(id, "the trusted application dumped one page of " + heap +
                              ": a bring-up build (CFG_NORV_SECVID_TA_DUMP=y), which loads no firmware and which a product "
                              "must not ship");
    const norv_secvid_result answer = tee.lastResult();
    if (answered(answer, TEEC_ERROR_ACCESS_DENIED, TEEC_ORIGIN_TRUSTED_APP))
        return passed(id, "the trusted application refuses to dump secure buffers (" + resultText(answer.result) +
                              "): a product build; dump and decrypt --dump need its bring-up build "
                              "(CFG_NORV_SECVID_TA_DUMP=y)");
    return skipped(id, "a dump of one page of " + heap + " gave no answer about the dump policy: " + describe(answer));
}

}  // namespace bringup
