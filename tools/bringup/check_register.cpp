// SPDX-License-Identifier: BSD-2-Clause
/*
 * Registration of each heap's buffers with the TEE, as the library registers
 * the firmware buffer (vpu_private) and the bitstream and frame buffers (the
 * protected heaps): TEEC_RegisterSharedMemoryFileDescriptor on one page.
 * libteec turns every refusal of the kernel into TEEC_ERROR_BAD_PARAMETERS,
 * so a refused page is offered to TEE_IOC_SHM_REGISTER_FD itself, whose
 * errno tells a kernel without the ioctl from a buffer that it refuses.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <tee_client_api_extensions.h>

#include <cerrno>
#include <cstring>

#include "check.h"
#include "norv_secvid_ca.h"
#include "tee_result.h"
#include "tee_uapi.h"
#include "unique_fd.h"

namespace bringup {

namespace {

// Tries, for each heap result it is given, whether the TEE accepts a buffer of that heap, and
// turns the outcome into one CheckResult. checkRegistrations calls checkRegistration per heap,
// which goes through the client library first. Only after a refusal there does kernelRegisterError
// offer the same buffer to the driver directly, and the errno it returns picks the wording and the
// remedy of the failure.
constexpr const char kClientDevice[] = "/dev/tee0";
constexpr const char kIdPrefix[] = "register-";

// The errno of the kernel's own answer to registering `buffer`; 0 when it took it.
int kernelRegisterError(int buffer)
{
    const norv::UniqueFd device(open(kClientDevice, O_RDWR | O_CLOEXEC));
    if (!device.valid())
        return errno;
    norv::TeeShmRegisterFdData data;
    memset(&data, 0, sizeof(data));
    data.fd = buffer;
    // A successful ioctl returns a new descriptor for the registration, which the UniqueFd owns
    // until the function returns. The return value is computed before the destructors run, so
    // closing the descriptors cannot disturb the errno reported.
    const norv::UniqueFd registration(ioctl(device.get(), norv::kTeeIocShmRegisterFd, &data));
    return registration.valid() ? 0 : errno;
}

// A missing precondition gives a skip, since it says nothing about registration: no usable device,
// a heap that did not pass its own check, or no TEE context. A refused allocation or registration
// gives a failure.
CheckResult checkRegistration(const std::string &heap, const CheckResult &heapResult, const CheckResult &devices,
                              const TeePlatform &platform)
{
    // "heap-vpu_private" becomes "register-vpu_private". The id must be at least as long as the
    // five characters cut off, or substr throws.
    const std::string id = kIdPrefix + heapResult.id.substr(strlen("heap-"));
    if (devices.verdict != Verdict::kPass)
        return skipped(id, std::string("needs ") + kClientDevice + " (tee-device above)");
    if (heapResult.verdict != Verdict::kPass)
        return skipped(id, "needs a page of " + heap + " (" + heapResult.id + " above)");

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The page stays allocated until the function returns, because a refusal offers this same
    // descriptor to the kernel a second time.
    const norv::UniqueFd buffer(norv_dma_malloc_buffer(heap.c_str(), page));
    if (!buffer.valid())
        return failed(id, "cannot allocate one page from " + heap + ": " + strerror(errno),
                      "see " + heapResult.id + " above");
    TEEC_Context context;
    const TEEC_Result opened = TEEC_InitializeContext(nullptr, &context);
    if (opened != TEEC_SUCCESS)
        return skipped(id, "no TEE context (" + resultText(opened) + ")");
    TEEC_SharedMemory shm;
    memset(&shm, 0, sizeof(shm));
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    const TEEC_Result result = TEEC_RegisterSharedMemoryFileDescriptor(&context, &shm, buffer.get());
    // The registration belongs to the context, so it is released before the context is finalized.
    if (result == TEEC_SUCCESS)
        TEEC_ReleaseSharedMemory(&shm);
    TEEC_FinalizeContext(&context);
    if (result == TEEC_SUCCESS)
        return passed(id, "the TEE registered one page of " + heap +
                              " (TEEC_RegisterSharedMemoryFileDescriptor) and released it");

    const std::string refused = "the TEE refused to register one page of " + heap + ": " + resultText(result);
    const int error = kernelRegisterError(buffer.get());
    // ENOTTY is the answer of a driver that does not know the ioctl number, so the remedy is
    // another kernel, whatever the heap.
    if (error == ENOTTY)
        return failed(id, refused + "; the kernel does not know TEE_IOC_SHM_REGISTER_FD",
                      "use a kernel with TEE_IOC_SHM_REGISTER_FD (mainline from Linux 6.18; earlier only in vendor "
                      "and Linaro trees)");
    // With EINVAL the ioctl exists and turned down this buffer, so the remedy concerns the heap or
    // the driver and differs between a board and the simulator.
    if (error == EINVAL)
        return failed(id, refused + "; TEE_IOC_SHM_REGISTER_FD refuses this heap's buffers (Invalid argument)",
                      remedyFor(platform,
                                "mainline kernels register only buffers of the TEE's own protected heap "
                                "(protected,secure-video from Linux 6.18): make " + heap +
                                    " that heap (a udev rule that links the name to it), or use a kernel whose "
                                    "TEE driver registers any physically contiguous DMA-BUF",
                                "the simulated TEE driver registers only buffers of the heaps it serves: see "
                                "sim/kernel/README.md (TEE driver, SHM_REGISTER_FD)"));
    // An error of 0 means that the direct request succeeded where the library's had not; the check
    // still fails, as the library's route is the one being tested.
    return failed(id, refused + (error == 0 ? "; TEE_IOC_SHM_REGISTER_FD took it when asked again"
                                            : std::string("; TEE_IOC_SHM_REGISTER_FD: ") + strerror(error)),
                  "check the TEE driver's messages (dmesg)");
}

}  // namespace

std::vector<CheckResult> checkRegistrations(const CheckResult &devices, const std::vector<CheckResult> &heaps,
                                            const TeePlatform &platform)
{
    std::vector<CheckResult> results;
    // Skipped heaps get a result too, so entry i here belongs to heaps[i]; checkDump pairs the two
    // lists by index.
    for (const CheckResult &heap : heaps)
        results.push_back(checkRegistration(heapOfCheck(heap.id), heap, devices, platform));
    return results;
}

}  // namespace bringup
