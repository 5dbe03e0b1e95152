// SPDX-License-Identifier: BSD-2-Clause
/*
 * libFuzzer target: whole-message handling on the simulated platform. Every
 * input is handled as the monitor thread handles a received datagram: a
 * Uevent constructed from it (the parse and the decision), then handled
 * (for a request, a library session, heap allocations, firmware loads
 * through the simulated TEE, sysfs replies to a simulated VPU driver and the
 * session's close). After every message nothing
 * may be left behind: no descriptor, no TEE context, session or registration,
 * no accounting fault of the simulated TEE.
 *
 * The process enters the platform in LLVMFuzzerInitialize (fuzz_platform.h):
 * with -jobs or -fork each worker has a sandbox of its own, and so a VPU
 * device and replies of its own.
 */
#include "norv_secvid_daemon.h"

#include "fuzz_platform.h"

#include <norv_sim_firmware_image.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxMessage = 65536;
// The device of the seed corpus's requests.
const char kVpu[] = "/devices/platform/soc/38300000.vpu";

norv_sim_vpu *gVpu = nullptr;
int gBaselineFds = -1;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "uevent_message_fuzzer: %s\n", what);
    abort();
}

void installFirmware()
{
    std::vector<uint8_t> payload(16 << 10, 0x5A);
    if (norv_sim_firmware_install_image("vpu_fw.bin", payload.data(), payload.size(), 1, 4) != 0 ||
        norv_sim_firmware_install_image("norv/vpu_g2.bin", payload.data(), payload.size(), 1, 4) != 0)
        fail("cannot install the firmware images");
}

/* The driver lets go of every buffer it was handed, as a driver would after use. */
void drainReplies()
{
    norv_sim_reply reply;
    while (norv_sim_vpu_wait_reply(gVpu, 0, &reply) == 1)
        if (reply.held_fd >= 0)
            close(reply.held_fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (!norv_fuzz_enter_platform(*argc, *argv))
        return 0;
    installFirmware();
    gVpu = norv_sim_vpu_create(kVpu);
    if (gVpu == nullptr)
        fail("cannot create the VPU device");
    norv_fuzz_silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (gVpu == nullptr)
        fail("no platform: a controller of workers runs no input");
    if (size == 0 || size > kMaxMessage)
        return 0;
    // The monitor receives into a 64 KiB buffer; here the buffer ends with
    // the message, so AddressSanitizer sees any read behind byte N.
    std::unique_ptr<char[]> buffer(new char[size]);
    memcpy(buffer.get(), data, size);
    {
        Uevent event(buffer.get(), static_cast<int>(size));
        // The handling comes after the next message has been received into
        // the buffer: it must need nothing of this one.
        buffer.reset();
        event.handle();
    }
    drainReplies();
    norv_sim_tee_trace_clear();

    norv_sim_tee_counts counts;
    norv_sim_tee_get_counts(&counts);
    if (counts.contexts != 0 || counts.sessions != 0 || counts.shms != 0 || counts.faults != 0)
        fail("the simulated TEE holds something after the message, or saw a fault");
    int fds = norv_fuzz_open_descriptors();
    if (gBaselineFds < 0)
        gBaselineFds = fds;
    // The driver's thread closes its connection of a store just after it answered the writer.
    for (int wait = 0; fds != gBaselineFds && wait < 200; ++wait) {
        usleep(1000);
        fds = norv_fuzz_open_descriptors();
    }
    if (fds != gBaselineFds)
        fail("a descriptor was left open");
    return 0;
}
