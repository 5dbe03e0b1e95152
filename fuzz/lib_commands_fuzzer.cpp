// SPDX-License-Identifier: BSD-2-Clause
/*
 * libFuzzer target: the library's command records and registration tables.
 * Every input is a program of operations on one session, of the trusted
 * application's product build or its bring-up build (the input's first
 * byte): allocate, close
 * and dup buffers in a small pool of descriptors, load firmware under a
 * name taken from the input, decrypt into and dump out of pooled buffers,
 * rounds of a player (allocate, use, close), the hardware command and
 * unknown command ids. Buffers come and go as a player's do, so the tables
 * fill with closed buffers and must give their slots back: with at most the
 * pool's eight buffers open, a player round never finds a table full.
 *
 * Checked on every command: the library writes only what its interface says
 * (the firmware descriptor's input fields and a failed decrypt's out_len stay
 * as they were; a dump never reports more than it asked for). Checked after
 * every input: no TEE context, session or registration left live, no
 * accounting fault of the simulated TEE, no buffer, heap or firmware
 * descriptor left open.
 *
 * The process enters the platform in LLVMFuzzerInitialize (fuzz_platform.h):
 * with -jobs or -fork each worker has a sandbox and a /lib/firmware of its
 * own.
 */
#include "fuzz_platform.h"

#include <norv_secvid_ca.h>
#include <norv_sim_firmware_image.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPool = 8;
constexpr size_t kMaxOps = 512;
constexpr uint64_t kFwBuffer = NORV_SECVID_FW_BUFFER_SIZE;
const size_t kSizes[] = {0, 1, 16, 4096, 4097, 65536, 1 << 20, kFwBuffer};
const char *const kHeaps[] = {NORV_SIM_HEAP_VPU_PRIVATE, NORV_SIM_HEAP_VPU_PROTECTED,
                              NORV_SIM_HEAP_MEDIA_PROTECTED, "/dev/dma_heap/missing"};
// Names below /lib/firmware, as installed in LLVMFuzzerInitialize, and a few
// that lead nowhere or outside.
const char *const kNames[] = {"vpu_fw.bin", "vpu_fw.bin.enc", "sub/fw.bin", "empty.bin", "big.bin",
                              "fifo.bin",   "folder",         "missing",    "../x",      "sub/../vpu_fw.bin"};

int gInput = -1;                 // IV || ciphertext, any bytes decrypt
std::vector<uint8_t> gDst;       // dump destination
// The session runs the bring-up build, which dumps and loads no firmware;
// else the product build, which loads firmware and dumps nothing.
bool gBringUp = false;
constexpr size_t kInputBytes = 16 + 8192;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "lib_commands_fuzzer: %s\n", what);
    abort();
}

/*
 * Descriptors of what the program and the library open: buffers, heap
 * devices, firmware files. libFuzzer itself opens pipes to a symbolizer now
 * and then, so a plain count would not do. Each one is named on stderr.
 * Listing them reads every link in /proc/self/fd, so it is done when the
 * count of open descriptors changed since the last listing that found none.
 */
int openPlatformDescriptors()
{
    static const char *const kOwned[] = {"/memfd:norv-dmabuf:", "/dev/dma_heap/",
                                         NORV_SIM_FIRMWARE_DIR "/"};
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        fail("cannot list /proc/self/fd");
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        char path[64], target[256];
        snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
        const ssize_t len = readlink(path, target, sizeof target - 1);
        if (len <= 0)
            continue;
        target[len] = '\0';
        for (const char *prefix : kOwned) {
            if (strncmp(target, prefix, strlen(prefix)) == 0) {
                fprintf(stderr, "  fd %s: %s\n", e->d_name, target);
                ++n;
            }
        }
    }
    closedir(d);
    return n;
}

void installFirmware()
{
    std::vector<uint8_t> payload(8 << 10, 0x5A);
    const std::vector<uint8_t> big((1 << 20) + 1, 0x11);
    if (norv_sim_firmware_install_image("vpu_fw.bin", payload.data(), payload.size(), 1, 4) != 0 ||
        norv_sim_firmware_install_image("sub/fw.bin", payload.data(), payload.size(), 1, 4) != 0 ||
        norv_sim_firmware_install("empty.bin", nullptr, 0) != 0 ||
        norv_sim_firmware_install("big.bin", big.data(), big.size()) != 0 ||
        mkfifo(NORV_SIM_FIRMWARE_DIR "/fifo.bin", 0600) != 0 || mkdir(NORV_SIM_FIRMWARE_DIR "/folder", 0700) != 0)
        fail("cannot install the firmware files");
}

/* The input bytes, read front to back; zeros once they run out. */
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    size_t size() { return kSizes[byte() % (sizeof kSizes / sizeof kSizes[0])]; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

/* Descriptors of the program: a pool entry, or a raw number (closed, negative, or someone else's). */
struct Pool {
    int fd[kPool];
    Pool() { std::fill(fd, fd + kPool, -1); }
    ~Pool()
    {
        for (int f : fd)
            norv_dma_free_buffer(f);
    }
    int &at(uint8_t b) { return fd[b % kPool]; }
    int pick(Reader &in)
    {
        const uint8_t b = in.byte();
        if (b < 0xF0)
            return at(b);
        return static_cast<int>(b & 0x0F) - 2;  // -2 .. 13
    }
};

void loadFirmware(norv_secvid_context *s, Reader &in, Pool &pool)
{
    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof desc);
    const uint8_t mode = in.byte();
    if (mode < 0x80) {
        strcpy(desc.name, kNames[mode % (sizeof kNames / sizeof kNames[0])]);
    } else {
        // Any bytes, up to all 64 without a NUL.
        const size_t len = (mode & 0x7F) % (sizeof desc.name + 1);
        for (size_t i = 0; i < len; ++i)
            desc.name[i] = static_cast<char>(in.byte());
    }
    desc.num_cores = static_cast<int32_t>(in.byte());
    desc.fd = pool.pick(in);
    desc.size = in.byte() < 0xE0 ? kFwBuffer : in.size();
    const norv_secvid_fw_desc before = desc;
    if (norv_secvid_send_command(s, NORV_SECVID_CMD_LOAD_FW, &desc) == 0 && gBringUp)
        fail("the bring-up build loaded firmware");
    if (memcmp(desc.name, before.name, sizeof desc.name) != 0 || desc.num_cores != before.num_cores ||
        desc.fd != before.fd || desc.size != before.size)
        fail("the firmware descriptor's input fields changed");
}

void decrypt(norv_secvid_context *s, Reader &in, Pool &pool)
{
    norv_secvid_bitstream_req req;
    memset(&req, 0, sizeof req);
    const uint8_t from = in.byte();
    req.in_fd = from < 0xC0 ? gInput : pool.pick(in);
    req.in_len = from & 1 ? in.size() : 16 + in.byte() * 32u;
    req.out_fd = pool.pick(in);
    req.out_size = in.size();
    req.out_len = 0xDEADBEEF;
    if (norv_secvid_send_command(s, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req) != 0 && req.out_len != 0xDEADBEEF)
        fail("a failed decrypt wrote out_len");
}

void dump(norv_secvid_context *s, Reader &in, Pool &pool)
{
    // The destination holds whatever count is asked for: that is the caller's part.
    uint64_t count = in.size();
    const uint64_t asked = count;
    norv_secvid_dump_req req = {pool.pick(in), gDst.data(), in.byte() < 0xF8 ? &count : nullptr};
    const int rc = norv_secvid_send_command(s, NORV_SECVID_CMD_DUMP_DATA, &req);
    if (rc == 0 && !gBringUp)
        fail("the product build dumped");
    if (rc == 0 && count > asked)
        fail("a dump reported more than it asked for");
    if (rc != 0 && count != asked && count != 0)
        fail("a failed dump left a count that is neither the old one nor 0");
}

/* Rounds of a player: a fresh protected buffer, one command on it, closed again. */
void playerRounds(norv_secvid_context *s, Reader &in)
{
    const unsigned rounds = in.byte() % 80;
    const bool dumps = (in.byte() & 1) && gBringUp;
    for (unsigned i = 0; i < rounds; ++i) {
        const int buffer = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
        uint64_t count = 64;
        norv_secvid_dump_req d = {buffer, gDst.data(), &count};
        norv_secvid_bitstream_req b = {gInput, 16 + 64, buffer, 4096, 0};
        if (norv_secvid_send_command(s, dumps ? NORV_SECVID_CMD_DUMP_DATA : NORV_SECVID_CMD_DECRYPT_BITSTREAM,
                                     dumps ? static_cast<void *>(&d) : &b) != 0)
            fail("a player round failed: closed buffers are not given back");
        norv_dma_free_buffer(buffer);
    }
}

void step(norv_secvid_context *s, Reader &in, Pool &pool)
{
    switch (in.byte() % 9) {
    case 0: {  // allocate into a pool entry, closing what it held
        int &slot = pool.at(in.byte());
        const char *heap = kHeaps[in.byte() % (sizeof kHeaps / sizeof kHeaps[0])];
        norv_dma_free_buffer(slot);
        slot = norv_dma_malloc_buffer(heap, in.size());
        break;
    }
    case 1: {  // close
        int &slot = pool.at(in.byte());
        norv_dma_free_buffer(slot);
        slot = -1;
        break;
    }
    case 2: {  // dup one entry into another
        const uint8_t a = in.byte();
        const uint8_t b = in.byte();
        if (a % kPool == b % kPool)
            break;
        const int from = pool.at(a);
        int &to = pool.at(b);
        norv_dma_free_buffer(to);
        to = from >= 0 ? fcntl(from, F_DUPFD_CLOEXEC, 0) : -1;
        break;
    }
    case 3:
        loadFirmware(s, in, pool);
        break;
    case 4:
    case 5:
        decrypt(s, in, pool);
        break;
    case 6:
        dump(s, in, pool);
        break;
    case 7:
        playerRounds(s, in);
        break;
    default: {  // the hardware command, or an id the library does not know
        int32_t status = 7;
        uint32_t id = in.byte() < 0x80 ? NORV_SECVID_CMD_INIT_VPU_HW : in.u32();
        if (id <= NORV_SECVID_CMD_DUMP_DATA)
            id = NORV_SECVID_CMD_INIT_VPU_HW;  // the others take their own records
        const int rc = norv_secvid_send_command(s, id, &status);
        if (id == NORV_SECVID_CMD_INIT_VPU_HW && rc != status)
            fail("the hardware command's status and result differ");
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (!norv_fuzz_enter_platform(*argc, *argv))
        return 0;
    installFirmware();
    gInput = memfd_create("fuzz-input", MFD_CLOEXEC);
    std::vector<uint8_t> bytes(kInputBytes, 0x3C);
    if (gInput < 0 || pwrite(gInput, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fail("cannot make the input buffer");
    gDst.resize(kFwBuffer);
    norv_fuzz_silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (gInput < 0)
        fail("no platform: a controller of workers runs no input");
    {
        Pool pool;
        Reader in(data, size);
        gBringUp = in.byte() & 1;
        norv_sim_tee_install_ta(gBringUp ? NORV_SIM_TEE_TA_BRINGUP : NORV_SIM_TEE_TA_PRODUCT);
        norv_secvid_context *session = norv_secvid_open_session();
        if (session == nullptr)
            fail("cannot open a session");
        for (size_t op = 0; op < kMaxOps && !in.done(); ++op)
            step(session, in, pool);
        norv_secvid_close_session(session);
    }
    norv_sim_tee_trace_clear();

    norv_sim_tee_counts counts;
    norv_sim_tee_get_counts(&counts);
    if (counts.contexts != 0 || counts.sessions != 0 || counts.shms != 0 || counts.faults != 0)
        fail("the simulated TEE holds something after the session, or saw a fault");
    // The full listing only when the count of open descriptors changed.
    static int quietCount = -1;
    const int count = norv_fuzz_open_descriptors();
    if (count != quietCount) {
        if (openPlatformDescriptors() != 0)
            fail("a descriptor was left open");
        quietCount = count;
    }
    return 0;
}
