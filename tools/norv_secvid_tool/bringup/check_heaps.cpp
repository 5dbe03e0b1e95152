// SPDX-License-Identifier: BSD-2-Clause
// The heaps of the secure video path: present, serving a page, protected where they must be.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "heaps.h"
#include "norv_secvid_ca.h"
#include "unique_fd.h"

namespace bringup {

namespace {

// Takes one page from each listed heap and tries to map it for reading, so the verdict rests on
// what the heap does and not on its name. A heap that gives no page is skipped when only root
// could have opened it, and otherwise reported through a diagnosis of the errno. The result's id
// is the prefix plus the tail of the heap's path; heapOfCheck turns it back into the path, which
// is how the registration checks find the heap again from a result alone.
constexpr const char kIdPrefix[] = "heap-";

struct Heap {
    const char *path;
    bool mustBeProtected;  // the firmware buffer's heap may be either
};

const Heap kHeaps[] = {
    {NORV_SECVID_HEAP_VPU_PRIVATE, false},
    {NORV_SECVID_HEAP_VPU_PROTECTED, true},
    {NORV_SECVID_HEAP_MEDIA_PROTECTED, true},
};

// Only root may open it, as the installed rule leaves the firmware heap.
bool rootsAlone(const char *path)
{
    // The mask covers group and others: mode 0600 leaves 0 and qualifies, while 0640 leaves 0040
    // and does not. A path that cannot be examined counts as not root's alone.
    struct stat st;
    return stat(path, &st) == 0 && st.st_uid == 0 && (st.st_mode & 0077) == 0;
}

CheckResult checkHeap(const Heap &heap, const TeePlatform &platform)
{
    const std::string id = heapCheckId(heap.path);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const norv::UniqueFd buffer(norv_dma_malloc_buffer(heap.path, page));
    if (!buffer.valid()) {
        // Copied at once, because the stat in rootsAlone may overwrite errno before heapFailure
        // needs it.
        const int error = errno;
        // A refusal is excused only for the firmware buffer's heap, and only when this user is not
        // root and the node is closed to others by design. The same refusal on a protected heap
        // goes on to the failure below.
        if (!heap.mustBeProtected && (error == EACCES || error == EPERM) && geteuid() != 0 && rootsAlone(heap.path))
            return skipped(id, std::string(heap.path) +
                                   " is root's alone, as the daemon's firmware heap should be: run check as root "
                                   "to try it");
        const Diagnosis d = heapFailure(heap.path, page, error);
        if (error == ENOENT && platform.simulated())
            return failed(id, d.cause, kSimulatedBoardRemedy);
        return failed(id, d.cause, d.remedy.empty() ? "check the heap driver's messages (dmesg)" : d.remedy);
    }
    // The CPU cannot map a buffer of a protected heap.
    void *mapped = mmap(nullptr, page, PROT_READ, MAP_SHARED, buffer.get(), 0);
    const bool isProtected = mapped == MAP_FAILED;
    if (!isProtected)
        munmap(mapped, page);
    const std::string saw = std::string(heap.path) + " gave one page (" + std::to_string(page) + " bytes), " +
                            (isProtected ? "protected (the CPU cannot map it)" : "not protected (the CPU maps it)");
    // An unprotected firmware heap falls through and passes; the text still says which kind it
    // was.
    if (heap.mustBeProtected && !isProtected)
        return failed(id, saw,
                      remedyFor(platform,
                                "back this heap with the TEE's protected memory (secure video's buffers must not be "
                                "readable by the CPU: the trusted application refuses them with "
                                "TEEC_ERROR_SECURITY)",
                                "the simulated board's protected heaps are heap files with protected=1 "
                                "(sim/kernel/README.md); " + std::string(kSimulatedBoardRemedy)));
    return passed(id, saw);
}

}  // namespace

std::string heapCheckId(const std::string &path)
{
    // The path must begin with the heap directory: its length is cut off without comparing the
    // characters.
    return kIdPrefix + path.substr(strlen(NORV_SECVID_HEAP_DIR));
}

std::string heapOfCheck(const std::string &id)
{
    // Exact inverse of heapCheckId, so the two must change together; the id must carry the prefix.
    return NORV_SECVID_HEAP_DIR + id.substr(strlen(kIdPrefix));
}

std::vector<CheckResult> checkHeaps(const TeePlatform &platform)
{
    std::vector<CheckResult> results;
    for (const Heap &heap : kHeaps)
        results.push_back(checkHeap(heap, platform));
    return results;
}

}  // namespace bringup
