// SPDX-License-Identifier: BSD-2-Clause
/*
 * Registration of each heap's buffers with the TEE, as the library registers
 * the firmware buffer (vpu_private) and the bitstream and frame buffers (the
 * protected heaps): TEEC_RegisterSharedMemoryFileDescriptor on one page.
 * libteec turns every refusal of the kernel into TEEC_ERROR_BAD_PARAMETERS,
 * so a refused page is offered to TEE_IOC_SHM_REGISTER_FD itself. The TEE
 * subsystem answers EINVAL both for an ioctl it lacks and for a buffer it
 * refuses: once another heap's page has registered, the kernel has the
 * ioctl and refuses this heap's buffers; when none has, it may be either.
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
    const norv::UniqueFd registration(ioctl(device.get(), norv::kTeeIocShmRegisterFd, &data));
    return registration.valid() ? 0 : errno;
}

// One heap's registration: its result, and for a refusal the kernel's own errno.
struct Registration {
    CheckResult result;
    std::string refused;  // what the refusal was, for the message built once every heap is known
    int kernelError = 0;
};

Registration registerPage(const std::string &heap, const CheckResult &heapResult, const CheckResult &devices)
{
    const std::string id = kIdPrefix + heapResult.id.substr(strlen("heap-"));
    if (devices.verdict != Verdict::kPass)
        return {skipped(id, std::string("needs ") + kClientDevice + " (tee-device above)"), "", 0};
    if (heapResult.verdict != Verdict::kPass)
        return {skipped(id, "needs a page of " + heap + " (" + heapResult.id + " above)"), "", 0};

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const norv::UniqueFd buffer(norv_dma_malloc_buffer(heap.c_str(), page));
    if (!buffer.valid())
        return {failed(id, "cannot allocate one page from " + heap + ": " + strerror(errno),
                       "see " + heapResult.id + " above"),
                "", 0};
    TEEC_Context context;
    const TEEC_Result opened = TEEC_InitializeContext(nullptr, &context);
    if (opened != TEEC_SUCCESS)
        return {skipped(id, "no TEE context (" + resultText(opened) + ")"), "", 0};
    TEEC_SharedMemory shm;
    memset(&shm, 0, sizeof(shm));
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    const TEEC_Result result = TEEC_RegisterSharedMemoryFileDescriptor(&context, &shm, buffer.get());
    if (result == TEEC_SUCCESS)
        TEEC_ReleaseSharedMemory(&shm);
    TEEC_FinalizeContext(&context);
    if (result == TEEC_SUCCESS)
        return {passed(id, "the TEE registered one page of " + heap +
                               " (TEEC_RegisterSharedMemoryFileDescriptor) and released it"),
                "", 0};
    Registration r{failed(id, "", ""), "the TEE refused to register one page of " + heap + ": " + resultText(result),
                   kernelRegisterError(buffer.get())};
    return r;
}

// The refusal's line, once it is known whether the kernel took another heap's buffer (then it has the ioctl).
CheckResult explainRefusal(const Registration &r, const std::string &heap, bool kernelTookOne,
                           const TeePlatform &platform)
{
    const std::string &id = r.result.id;
    const std::string heapRemedy =
        "mainline kernels register only buffers of the TEE's own protected heap (protected,secure-video from Linux "
        "6.18): make " + heap + " that heap (a udev rule that links the name to it), or use a kernel whose TEE "
        "driver registers any physically contiguous DMA-BUF";
    const std::string simRemedy = "the simulated TEE driver registers only buffers of the heaps it serves: see "
                                  "sim/kernel/README.md (TEE driver, SHM_REGISTER_FD)";
    // The TEE subsystem answers EINVAL for an ioctl it does not know as for a buffer it refuses.
    if (r.kernelError == EINVAL && kernelTookOne)
        return failed(id, r.refused + "; TEE_IOC_SHM_REGISTER_FD refuses this heap's buffers (Invalid argument)",
                      remedyFor(platform, heapRemedy, simRemedy));
    if (r.kernelError == EINVAL || r.kernelError == ENOTTY)
        return failed(id,
                      r.refused + "; TEE_IOC_SHM_REGISTER_FD: " + strerror(r.kernelError) +
                          ", for every heap: the kernel lacks that ioctl or takes none of these buffers",
                      remedyFor(platform,
                                "use a kernel with TEE_IOC_SHM_REGISTER_FD (mainline from Linux 6.18; earlier only "
                                "in vendor and Linaro trees); if it has it, " + heapRemedy,
                                simRemedy));
    return failed(id, r.refused + (r.kernelError == 0 ? "; TEE_IOC_SHM_REGISTER_FD took it when asked again"
                                                      : std::string("; TEE_IOC_SHM_REGISTER_FD: ") +
                                                            strerror(r.kernelError)),
                  "check the TEE driver's messages (dmesg)");
}

}  // namespace

std::vector<CheckResult> checkRegistrations(const CheckResult &devices, const std::vector<CheckResult> &heaps,
                                            const TeePlatform &platform)
{
    std::vector<Registration> registrations;
    bool kernelTookOne = false;
    for (const CheckResult &heap : heaps) {
        registrations.push_back(registerPage(heapOfCheck(heap.id), heap, devices));
        kernelTookOne = kernelTookOne || registrations.back().result.verdict == Verdict::kPass;
    }
    std::vector<CheckResult> results;
    for (size_t i = 0; i < registrations.size(); ++i) {
        const Registration &r = registrations[i];
        results.push_back(r.refused.empty() ? r.result
                                            : explainRefusal(r, heapOfCheck(heaps[i].id), kernelTookOne, platform));
    }
    return results;
}

}  // namespace bringup
