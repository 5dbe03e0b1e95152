// SPDX-License-Identifier: BSD-2-Clause
// norv_secvid_demo: the whole secure video path on the simulated platform.
//
// In a sandbox (private /dev, /sys, /lib/firmware and network namespace),
// on OP-TEE's libteec over the simulated TEE driver, it starts the real
// norv_secvid_daemon, lets the simulated VPU driver raise its firmware,
// memory and hardware requests and shows what the driver received; then,
// as a video client of libnorv_secvid_ca, it decrypts an encrypted sample
// into a protected buffer, which the product build of the trusted
// application refuses to dump, and dumps it back through the bring-up build.
// Nothing of the host's /dev, /sys or /lib/firmware is touched.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norv_secvid_ca.h"
#include "norv_sim_firmware_image.h"
#include "norv_sim_platform.h"
#include "unique_fd.h"
#include "norv_sim_tee.h"

namespace {

// Used both as the DEVPATH of the uevents and to create the VPU device whose attributes take the
// replies, so one constant keeps the two in step. The daemon refuses a path that is not absolute
// or has a "." or ".." component; the dot inside "38300000.vpu" is neither.
constexpr char kDevpath[] = "/devices/platform/soc/38300000.vpu";
// serveDriver() spells this name out again in its FIRMWARE= key, so the two must be changed
// together.
constexpr char kFirmwareName[] = "vpu_fw.bin";
constexpr uint16_t kFirmwareMajor = 1;
constexpr uint16_t kFirmwareMinor = 4;
constexpr size_t kFirmwarePayload = 96 * 1024;
constexpr size_t kSampleBytes = 256 * 1024;

// Flushes stdout first so that the progress text printed so far comes out before the error. It
// never returns, so callers need no path after it; exit() does not unwind the stack, so
// descriptors and sessions held by callers last until the process ends.
[[noreturn]] void fail(const std::string &what)
{
    fflush(stdout);
    fprintf(stderr, "\nnorv_secvid_demo: %s\n", what.c_str());
    exit(1);
}

// Uses a larger unit only when the size is an exact multiple of it, so no figure is rounded:
// 1048576 gives "1 MiB", 65536 gives "64 KiB", but 262160 stays "262160 bytes".
std::string sizeText(uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Recognisable contents, different for each use.
std::string pattern(size_t length, const char *text)
{
    // Repeats the text until it covers the length, then cuts the excess, so the last copy may be
    // partial. The text must not be empty, or the loop would not end for a length above 0.
    std::string out;
    while (out.size() < length)
        out += text;
    out.resize(length);
    return out;
}

using norv::UniqueFd;

// ---- The platform --------------------------------------------------------------

// Listening means bound and joined to group 1: bind() publishes the port id
// (the kernel's choice) before it subscribes to the groups, and a uevent
// multicast in between is not queued for the socket.
bool ueventSocketListening(pid_t pid)
{
    // A port id of 0 counts as not listening yet, so the group check is made only once the process
    // has a port.
    const uint32_t portid = norv_sim_uevent_portid_of(pid);
    return portid != 0 && norv_sim_uevent_listening(portid, nullptr) == 1;
}

// Returns only when the daemon can receive uevents, because a request raised earlier would be lost
// and raiseRequest() would wait in vain. It polls up to 1000 times with 5 ms pauses, about 5
// seconds. The caller owns the returned process and destroys it.
norv_sim_process *startDaemon(norv_sim_kernel *kernel)
{
    // Line-buffered (the preload does it, as stdbuf -oL under systemd), so
    // that its log can be shown as it was written.
    const char *argv[] = {NORV_SECVID_DAEMON_PATH, nullptr};
    const char *env[] = {"NORV_SIM_STDOUT_LINEBUF=1", nullptr};
    norv_sim_process *daemon = norv_sim_process_start(argv, env, kernel);
    if (daemon == nullptr)
        fail("cannot start the daemon");
    for (int i = 0; i < 1000 && !ueventSocketListening(norv_sim_process_pid(daemon)); ++i) {
        // A wait of 0 only polls, and -1 means that the daemon is still running. Any other value
        // ends the demo at once with the daemon's output, instead of letting the loop run out.
        if (norv_sim_process_wait(daemon, 0) != -1)
            fail("the daemon exited at start-up:\n" + std::string(norv_sim_process_output(daemon, 100)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop ends either because the daemon listens or because the tries ran out; this second
    // check tells the two apart.
    if (!ueventSocketListening(norv_sim_process_pid(daemon)))
        fail("the daemon did not start listening");
    return daemon;
}

void installFirmware(const std::string &payload)
{
    // The version given here comes back at bytes 12 and 16 of the firmware reply, and the payload
    // is what serveDriver() compares the loaded buffer with.
    if (norv_sim_firmware_install_image(kFirmwareName, payload.data(), payload.size(), kFirmwareMajor,
                                        kFirmwareMinor) != 0)
        fail("cannot install the firmware image");
}

// ---- The driver's side -------------------------------------------------------------

struct Request {
    const char *label;
    // Borrowed "KEY=value" strings, here all literals, without a closing null: raiseRequest() adds
    // that to its own copy.
    std::vector<const char *> keys;
};

// Sends one request and waits for its reply before returning, so two requests are never
// outstanding and a reply cannot be taken for another's. When the reply carries a buffer, the
// caller must close held_fd.
norv_sim_reply raiseRequest(norv_sim_kernel *kernel, norv_sim_vpu *vpu, const Request &request)
{
    std::vector<const char *> keys = request.keys;
    keys.push_back(nullptr);
    if (norv_sim_kernel_send(kernel, "add", kDevpath, "platform", keys.data()) != 0)
        fail("cannot send the uevent");
    norv_sim_reply reply{};
    // A request that the daemon refuses is only logged and gets no answer, so a refusal shows up
    // here as a missing reply.
    if (norv_sim_vpu_wait_reply(vpu, 10000, &reply) != 1)
        fail(std::string("no reply to the ") + request.label + " request");
    return reply;
}

// Copies the bytes rather than casting the pointer, so any offset works whatever its alignment.
// There is no bounds check: callers test reply.len first, as reading at offset 16 needs all 20
// bytes.
int32_t int32At(const norv_sim_reply &reply, size_t offset)
{
    int32_t value = 0;
    memcpy(&value, reply.bytes + offset, sizeof(value));
    return value;
}

// What the driver holds after a firmware or memory reply.
std::string describeBuffer(norv_sim_reply &reply, norv_sim_dmabuf_info *info)
{
    // Identifies the buffer through held_fd, since the number inside the reply is a descriptor of
    // the daemon's process and means nothing in this one. held_fd stays open for the caller.
    if (reply.held_fd < 0 || norv_sim_dmabuf_identify(reply.held_fd, info) != 0)
        fail("the reply names no buffer");
    return "fd " + std::to_string(int32At(reply, 0)) + ": " + sizeText(info->size) + " from " + info->heap +
           (info->is_protected ? " (protected)" : "");
}

void serveDriver(norv_sim_kernel *kernel, const std::string &firmware)
{
    norv_sim_vpu *vpu = norv_sim_vpu_create(kDevpath);
    if (vpu == nullptr)
        fail("cannot create the VPU device");
    printf("The VPU driver (%s) raises its requests; the daemon answers in sysfs:\n", kDevpath);

    // NUMCORES is parsed into the same field of the daemon's Uevent as SIZE, so a request carries
    // one or the other.
    norv_sim_reply reply = raiseRequest(kernel, vpu, {"firmware", {"TYPE=firmware", "FIRMWARE=vpu_fw.bin", "NUMCORES=2"}});
    // Must come before the reads below, which use the fixed layout of FirmwareReply: fd at 0,
    // l2pages at 4, major at 12 and minor at 16.
    if (reply.len != 20)
        fail("the firmware reply is not 20 bytes");
    norv_sim_dmabuf_info info;
    std::string buffer = describeBuffer(reply, &info);
    const int32_t firmwareFd = int32At(reply, 0);
    uint64_t l2pages = 0;
    memcpy(&l2pages, reply.bytes + 4, sizeof(l2pages));
    std::string loaded(firmware.size(), '\0');
    // The count is compared as well as the contents, so a short read is not taken for a match.
    const bool intact = norv_sim_dmabuf_read(reply.held_fd, 0, loaded.data(), loaded.size()) ==
                            static_cast<ssize_t>(loaded.size()) &&
                        loaded == firmware;
    close(reply.held_fd);
    printf("  firmware  %-28s -> %s\n", "vpu_fw.bin, 2 cores", buffer.c_str());
    printf("  %-38s    firmware %d.%d, l2pages 0x%llx, %s\n", "", int32At(reply, 12), int32At(reply, 16),
           static_cast<unsigned long long>(l2pages),
           intact ? "the buffer holds the decrypted firmware" : "BUT THE BUFFER DOES NOT HOLD THE FIRMWARE");
    if (!intact)
        fail("firmware contents differ");

    // The labels are plain text and must be kept in line with SIZE by hand: 2097152 is 2 MiB and
    // 65536 is 64 KiB. The printed line also gives the buffer's real size, so a difference would
    // be visible.
    const Request memory[] = {
        {"region 0, 1 MiB", {"TYPE=memory", "SIZE=1048576", "REGION=0"}},
        {"region 1, 2 MiB", {"TYPE=memory", "SIZE=2097152", "REGION=1"}},
        {"region 2, 64 KiB", {"TYPE=memory", "SIZE=65536", "REGION=2"}},
    };
    for (const Request &request : memory) {
        reply = raiseRequest(kernel, vpu, request);
        if (reply.len != 4)
            fail("the memory reply is not 4 bytes");
        buffer = describeBuffer(reply, &info);
        close(reply.held_fd);
        printf("  memory    %-28s -> %s\n", request.label, buffer.c_str());
    }

    // This reply is a plain result without a buffer, so it is not passed to describeBuffer(). The
    // value 1 means success here, unlike the library's commands, which return 0.
    reply = raiseRequest(kernel, vpu, {"hardware", {"TYPE=hardware"}});
    if (reply.len != 4)
        fail("the hardware reply is not 4 bytes");
    const int32_t result = int32At(reply, 0);
    printf("  hardware  %-28s -> result %d (%s)\n", "", result,
           result == 1 ? "VPU initialised" : "initialisation failed");
    printf("  (\"fd %d\" is the daemon's own descriptor of the buffer, the number it wrote: the driver takes\n"
           "  the buffer with dma_buf_get() during the write, and the daemon closes its descriptor after it)\n\n",
           firmwareFd);
    norv_sim_vpu_destroy(vpu);
}

// ---- A video client ------------------------------------------------------------------

// IV || AES-128-CTR(plain) under the simulated trusted application's content key.
std::string encryptSample(const std::string &plain)
{
    uint8_t key[16];
    norv_sim_tee_content_key(key);
    uint8_t iv[16];
    // Drawn afresh for each sample: in CTR mode, two texts encrypted under the same key and IV
    // would share a keystream.
    if (RAND_bytes(iv, sizeof(iv)) != 1)
        fail("no random IV");
    std::string out(reinterpret_cast<char *>(iv), sizeof(iv));
    // CTR adds no padding, so the output is the 16-byte IV plus exactly the plaintext's length:
    // 262144 bytes become 262160. For the same reason no final encryption step is needed.
    out.resize(sizeof(iv) + plain.size());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uint8_t *>(&out[sizeof(iv)]), &length,
                          reinterpret_cast<const uint8_t *>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        static_cast<size_t>(length) != plain.size())
        fail("encryption failed");
    return out;
}

// Decrypts `inLength` bytes of `input` into `output` in a session of its own;
// then asks for the plaintext back through a dump. Returns the dump's result.
TEEC_Result decryptThenDump(int input, size_t inLength, int output, std::vector<uint8_t> *dumped)
{
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr)
        fail("cannot open a session");
    norv_secvid_bitstream_req decrypt{};
    // The input length covers the IV too, while the output size is that of the plaintext alone,
    // taken from `dumped`. The caller must therefore size that vector to the content before the
    // call.
    decrypt.in_fd = input;
    decrypt.in_len = inLength;
    decrypt.out_fd = output;
    decrypt.out_size = dumped->size();
    if (norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &decrypt) != 0)
        fail("decrypt failed");
    printf("    decrypted into %s from vpu_protected: %llu bytes produced\n", sizeText(dumped->size()).c_str(),
           static_cast<unsigned long long>(decrypt.out_len));

    // Passed by pointer: it goes in as the room in `dumped` and is read again after the call to
    // set the vector's final size.
    uint64_t count = dumped->size();
    norv_secvid_dump_req dump{};
    dump.fd = output;
    dump.dst = dumped->data();
    dump.size = &count;
    fflush(stdout);
    norv_secvid_result answer{};
    // Separates a refusal by the trusted application, which is a result to return, from a failure
    // on the way to it, which ends the demo. The last result belongs to the session, so it is
    // fetched before the session is closed.
    if (norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &dump) == 0)
        answer.result = TEEC_SUCCESS;
    else if (norv_secvid_last_result(session, &answer) != 0 || answer.call != NORV_SECVID_CALL_INVOKE)
        fail("dump failed before the trusted application answered");
    norv_secvid_close_session(session);
    dumped->resize(static_cast<size_t>(count));
    return answer.result;
}

void runClient()
{
    printf("A video client decrypts protected content with libnorv_secvid_ca:\n");
    const std::string plain = pattern(kSampleBytes, "norv secure video sample frame data. ");
    const std::string encrypted = encryptSample(plain);
    printf("  sample: %s of content, encrypted (AES-128-CTR, content key of the TA) to %zu bytes\n",
           sizeText(plain.size()).c_str(), encrypted.size());
    printf("  (the simulated TA's keys and firmware image format are in sim/tee/README.md)\n");

    // The encrypted input in an ordinary buffer, the output in protected memory.
    UniqueFd input(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, encrypted.size()));
    UniqueFd output(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, plain.size()));
    if (input.get() < 0 || output.get() < 0)
        fail("cannot allocate the client's buffers");
    // The mapping must be shared: with MAP_PRIVATE the copy would stay in this process's own pages
    // and the buffer would not receive the encrypted sample.
    void *map = mmap(nullptr, encrypted.size(), PROT_READ | PROT_WRITE, MAP_SHARED, input.get(), 0);
    if (map == MAP_FAILED)
        fail("cannot map the input buffer");
    memcpy(map, encrypted.data(), encrypted.size());
    munmap(map, encrypted.size());

    printf("  with the product build of the trusted application, which a board ships:\n");
    std::vector<uint8_t> dumped(plain.size());
    // Only this exact code passes; success or any other error ends the demo.
    if (decryptThenDump(input.get(), encrypted.size(), output.get(), &dumped) != TEEC_ERROR_ACCESS_DENIED)
        fail("the product build did not refuse the dump");
    void *peek = mmap(nullptr, plain.size(), PROT_READ, MAP_SHARED, output.get(), 0);
    // Saved at once, because later library calls may overwrite errno before it is printed.
    const int peekError = errno;
    if (peek != MAP_FAILED) {
        munmap(peek, plain.size());
        fail("the protected buffer could be mapped");
    }
    printf("    the plaintext stays in protected memory: the client cannot map the buffer (mmap: %s), and the\n"
           "    trusted application refuses to dump it (TEEC_ERROR_ACCESS_DENIED, the library's lines above)\n",
           strerror(peekError));

    // As installing the other .ta file does on a board.
    norv_sim_tee_install_ta(NORV_SIM_TEE_TA_BRINGUP);
    printf("  with its bring-up build (CFG_NORV_SECVID_TA_DUMP=y), which dumps and loads no firmware:\n");
    // The first run may have changed the vector's size, which sets the lengths of the next one.
    // Clearing it also ensures that a match below comes from this dump.
    dumped.assign(plain.size(), 0);
    if (decryptThenDump(input.get(), encrypted.size(), output.get(), &dumped) != TEEC_SUCCESS)
        fail("dump failed");
    norv_sim_tee_install_ta(NORV_SIM_TEE_TA_PRODUCT);
    // The size is compared first, so memcmp() cannot read past the end of a shorter dump.
    const bool same = dumped.size() == plain.size() && memcmp(dumped.data(), plain.data(), plain.size()) == 0;
    printf("    dumped back through the TEE: %zu bytes, %s\n\n", dumped.size(),
           same ? "identical to the original content" : "DIFFERENT FROM THE ORIGINAL CONTENT");
    if (!same)
        fail("the round trip changed the content");
}

// Requires the daemon to exit by itself: a process killed by the signal fails WIFEXITED. The log
// is printed before the exit status is judged, so that a failing daemon's lines are still shown.
void stopDaemon(norv_sim_process *daemon)
{
    norv_sim_process_signal(daemon, SIGTERM);
    const int status = norv_sim_process_wait(daemon, 5000);
    if (status < 0 || !WIFEXITED(status))
        fail("the daemon did not stop on SIGTERM");
    printf("Stopped the daemon with SIGTERM: exit status %d\n\n", WEXITSTATUS(status));
    printf("Its log (the daemon's lines and those of the library it calls):\n");
    std::istringstream log(norv_sim_process_output(daemon, 100));
    for (std::string line; std::getline(log, line);)
        printf("  %s\n", line.c_str());
    if (WEXITSTATUS(status) != 0)
        fail("the daemon exited with a failure status");
}

}  // namespace

int main(int argc, char **argv)
{
    // The simulated heaps, sysfs stores and uevents live in the preload
    // library; this program needs it too, for the client's buffers.
    if (norv_sim_platform_enter(argc, argv) != 0)
        return 2;
    printf("norv_secvid on OP-TEE's libteec over the simulated platform: TEE driver and secure world, DMA-BUF heaps "
           "and VPU driver\n\n");

    // Kept for the whole run, as it is both installed and later compared with what the daemon
    // loaded.
    const std::string firmware = pattern(kFirmwarePayload, "norv secure VPU firmware image ");
    installFirmware(firmware);
    norv_sim_kernel *kernel = norv_sim_kernel_open();
    if (kernel == nullptr)
        fail("cannot open the simulated kernel's uevent socket");
    norv_sim_process *daemon = startDaemon(kernel);
    printf("Started norv_secvid_daemon (pid %d); firmware /lib/firmware/%s %u.%u installed\n",
           static_cast<int>(norv_sim_process_pid(daemon)), kFirmwareName, kFirmwareMajor, kFirmwareMinor);
    printf("(/lib/firmware, /dev and /sys here are the sandbox's own; nothing of the host's is written)\n\n");

    serveDriver(kernel, firmware);
    runClient();
    stopDaemon(daemon);
    // Comes after stopDaemon(), which still reads the output through this handle.
    norv_sim_process_destroy(daemon);
    norv_sim_kernel_close(kernel);
    printf("\nAll five requests served and the protected round trip verified.\n");
    return 0;
}
