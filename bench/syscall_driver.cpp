// SPDX-License-Identifier: BSD-2-Clause
/*
 * Driver for counting system calls per command (tools/setup/run-bench.sh runs it
 * under strace -f -k). It prepares a session with registered buffers, then
 * runs one warm decrypt and one warm dump on the trusted application's
 * bring-up build, which dumps, and one firmware load in a session of the
 * product build, which loads firmware, each between
 * two marker calls write(-1, "NORV-BENCH-BEGIN <name>") and
 * write(-1, "NORV-BENCH-END <name>"), which fail with EBADF and are easy to
 * find in the trace. Standard output is fully buffered, as under a service
 * manager, so the library's log lines cost no write inside a phase.
 */
#include <norv_secvid_ca.h>
#include <norv_sim_firmware_image.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kBytes = 64 << 10;
constexpr size_t kIvBytes = 16;
constexpr size_t kFirmwarePayload = 256 << 10;

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "syscall_driver: %s\n", what);
    exit(1);
}

void marker(const char *edge, const char *name)
{
    const std::string text = std::string("NORV-BENCH-") + edge + " " + name;
    if (write(-1, text.data(), text.size()) != -1)
        die("marker");
}

}  // namespace

int main(int argc, char **argv)
{
    if (norv_sim_platform_enter(argc, argv) != 0)
        return 2;
    static char stdoutBuffer[1 << 16];
    setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof(stdoutBuffer));

    const int input = memfd_create("bench-input", MFD_CLOEXEC);
    std::vector<uint8_t> bytes(kBytes + kIvBytes, 0x5A);
    if (input < 0 || pwrite(input, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        die("input buffer");
    const int output = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBytes);
    const int frame = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kBytes);
    const int firmwareBuffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PRIVATE, NORV_SECVID_FW_BUFFER_SIZE);
    if (output < 0 || frame < 0 || firmwareBuffer < 0)
        die("dma-buf buffers");

    std::vector<uint8_t> payload(kFirmwarePayload, 0xA5);
    if (norv_sim_firmware_install_image("vpu_fw.bin", payload.data(), payload.size(), 1, 2) != 0)
        die("firmware image");

    std::vector<uint8_t> dst(kBytes);
    uint64_t dumpSize = kBytes;
    norv_secvid_bitstream_req decrypt = {};
    decrypt.in_fd = input;
    decrypt.in_len = kBytes + kIvBytes;
    decrypt.out_fd = output;
    decrypt.out_size = kBytes;
    norv_secvid_dump_req dump = {};
    dump.fd = frame;
    dump.dst = dst.data();
    dump.size = &dumpSize;

    norv_sim_tee_install_ta(NORV_SIM_TEE_TA_BRINGUP);
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr)
        die("open session");
    // Register both buffers, so the measured calls are warm.
    if (norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &decrypt) != 0 ||
        norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &dump) != 0)
        die("warm-up");

    marker("BEGIN", "decrypt");
    const int decrypted = norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &decrypt);
    marker("END", "decrypt");

    dumpSize = kBytes;
    marker("BEGIN", "dump");
    const int dumped = norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &dump);
    marker("END", "dump");

    marker("BEGIN", "close-session");
    norv_secvid_close_session(session);
    marker("END", "close-session");

    norv_sim_tee_install_ta(NORV_SIM_TEE_TA_PRODUCT);
    marker("BEGIN", "open-session");
    session = norv_secvid_open_session();
    marker("END", "open-session");
    if (session == nullptr)
        die("open session");

    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof(desc));
    strcpy(desc.name, "vpu_fw.bin.enc");
    desc.num_cores = 2;
    desc.fd = firmwareBuffer;
    desc.size = NORV_SECVID_FW_BUFFER_SIZE;
    marker("BEGIN", "firmware-load");
    const int loaded = norv_secvid_send_command(session, NORV_SECVID_CMD_LOAD_FW, &desc);
    marker("END", "firmware-load");
    norv_secvid_close_session(session);

    fflush(stdout);
    if (decrypted != 0 || dumped != 0 || loaded != 0) {
        fprintf(stderr, "syscall_driver: a command failed (decrypt %d, dump %d, firmware %d)\n", decrypted, dumped,
                loaded);
        return 1;
    }
    return 0;
}
