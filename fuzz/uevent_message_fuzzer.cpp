/*
 * libFuzzer target: whole-message handling on the simulated platform. Every
 * input is handled as the monitor thread handles a received datagram, by
 * constructing a Uevent: a library session, the parse, the request (heap
 * allocations, firmware loads through the simulated TEE, sysfs replies to a
 * simulated VPU driver) and the session's close. After every message nothing
 * may be left behind: no descriptor, no TEE context, session or registration,
 * no accounting fault of the simulated TEE.
 *
 * The process enters the platform's sandbox in LLVMFuzzerInitialize (it
 * re-executes itself once with the platform's preload library). With -jobs
 * or -fork the first process only starts the workers and enters no sandbox,
 * so that each worker enters one of its own: in a shared one they would
 * share the VPU device and its replies.
 */
#include "norv_secvid_daemon.h"

#include <norv_sim_platform.h>
#include <norv_sim_tee.h>

#include <dirent.h>
#include <fcntl.h>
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

int openDescriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        fail("cannot list /proc/self/fd");
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

void enterPlatform(char **argv)
{
    const char *preload = norv_sim_preload_path();
    const char *current = getenv("LD_PRELOAD");
    if (current == nullptr || strstr(current, preload) == nullptr) {
        std::string value = preload;
        if (current != nullptr && *current != '\0')
            value += std::string(":") + current;
        setenv("LD_PRELOAD", value.c_str(), 1);
        // The preload comes before the sanitizer runtime in the list.
        const char *asan = getenv("ASAN_OPTIONS");
        std::string options = "verify_asan_link_order=0";
        if (asan != nullptr && *asan != '\0')
            options = std::string(asan) + ":" + options;
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execv("/proc/self/exe", argv);
        fail("cannot re-execute with the preload library");
    }
    if (!norv_sim_sandbox_active() && norv_sim_sandbox_enter() != 0)
        fail("cannot enter the sandbox");
}

void installFirmware()
{
    std::vector<uint8_t> payload(16 << 10, 0x5A);
    std::vector<uint8_t> image(norv_sim_fw_image_size(payload.size()));
    if (norv_sim_fw_pack(payload.data(), payload.size(), 1, 4, image.data(), image.size()) == 0 ||
        norv_sim_firmware_install("vpu_fw.bin", image.data(), image.size()) != 0 ||
        norv_sim_firmware_install("norv/vpu_g2.bin", image.data(), image.size()) != 0)
        fail("cannot install the firmware images");
}

/* Whether this process is the controller of a -jobs or -fork run, which runs no input itself. */
bool startsWorkers(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *flag : {"-jobs=", "-fork="}) {
            const size_t length = strlen(flag);
            if (strncmp(argv[i], flag, length) == 0 && atoi(argv[i] + length) > 0)
                return true;
        }
    }
    return false;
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
    if (startsWorkers(*argc, *argv))
        return 0;
    enterPlatform(*argv);
    installFirmware();
    gVpu = norv_sim_vpu_create(kVpu);
    if (gVpu == nullptr)
        fail("cannot create the VPU device");
    // The daemon's log lines are not what is looked at; libFuzzer reports on stderr.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        fail("cannot silence standard output");
    close(null);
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
    }
    drainReplies();
    norv_sim_tee_trace_clear();

    norv_sim_tee_counts counts;
    norv_sim_tee_get_counts(&counts);
    if (counts.contexts != 0 || counts.sessions != 0 || counts.shms != 0 || counts.faults != 0)
        fail("the simulated TEE holds something after the message, or saw a fault");
    int fds = openDescriptors();
    if (gBaselineFds < 0)
        gBaselineFds = fds;
    // The driver's thread closes its connection of a store just after it answered the writer.
    for (int wait = 0; fds != gBaselineFds && wait < 200; ++wait) {
        usleep(1000);
        fds = openDescriptors();
    }
    if (fds != gBaselineFds)
        fail("a descriptor was left open");
    return 0;
}
