// SPDX-License-Identifier: BSD-2-Clause
// The daemon's answers to the VPU driver, end to end with the real binary:
// reply bytes, heaps and buffers as the driver receives them, and every
// failure path.
#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <initializer_list>

#include "daemon_fixture.h"
#include "tee_uapi.h"
#include "traced_types.h"
#include "unique_fd.h"

namespace norv_test {
namespace {

using namespace std::string_literals;

constexpr uint64_t kFirmwareBuffer = 0x400000;
constexpr const char kFirmwareName[] = "vpu_fw.bin";
constexpr uint16_t kMajor = 3;
constexpr uint16_t kMinor = 7;

std::string samplePayload(size_t length)
{
    std::string payload(length, '\0');
    for (size_t i = 0; i < length; ++i)
        payload[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return payload;
}

// The buffer that the driver holds after a firmware or memory reply.
struct HeldBuffer {
    norv_sim_dmabuf_info info{};
    std::string head;  // its first bytes
};

HeldBuffer takeHold(norv_sim_reply &reply, size_t headLength = 0)
{
    HeldBuffer held;
    EXPECT_GE(reply.held_fd, 0) << "the driver got no hold on the buffer";
    if (reply.held_fd < 0)
        return held;
    EXPECT_EQ(norv_sim_dmabuf_identify(reply.held_fd, &held.info), 0);
    held.head.resize(headLength);
    if (headLength > 0) {
        EXPECT_EQ(norv_sim_dmabuf_read(reply.held_fd, 0, held.head.data(), headLength), (ssize_t)headLength);
    }
    close(reply.held_fd);
    reply.held_fd = -1;
    return held;
}

// ---- Memory requests ------------------------------------------------------------

struct MemoryCase {
    const char *name;
    const char *size;
    const char *region;  // "" for no REGION entry
    const char *heap;
    uint64_t bufferSize;  // before the heap rounds it up to whole pages
};
void PrintTo(const MemoryCase &c, std::ostream *os)
{
    *os << c.name;
}

class MemoryRequest : public DaemonTest, public ::testing::WithParamInterface<MemoryCase> {};

// The region selects the heap; the reply is the buffer's descriptor number as
// 4 bytes, and once it is written the daemon holds nothing of the buffer.
TEST_P(MemoryRequest, RepliesWithBufferFromRegionHeap)
{
    const MemoryCase &c = GetParam();
    startDaemon();
    sendRequest(memoryKeys(c.size, c.region));
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_MEMORY);
    EXPECT_EQ(reply.offered, 4u);
    ASSERT_EQ(reply.len, 4u);
    EXPECT_GE(int32At(reply, 0), 0);
    const HeldBuffer held = takeHold(reply);
    EXPECT_STREQ(held.info.heap, c.heap);
    EXPECT_EQ(held.info.size, pageRounded(c.bufferSize));
    stopDaemon();  // checks that the daemon holds no dma-buf
    EXPECT_EQ(daemonLines(outputLines()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Regions, MemoryRequest,
                         ::testing::Values(MemoryCase{"no_region", "4096", "", "vpu_protected", 4096},
                                           MemoryCase{"region_0", "4096", "0", "vpu_protected", 4096},
                                           MemoryCase{"region_1", "4096", "1", "media_protected", 4096},
                                           MemoryCase{"region_2", "4096", "2", "vpu_private", 4096},
                                           MemoryCase{"region_minus_1", "65536", "-1", "vpu_private", 65536},
                                           MemoryCase{"region_after_size", "8192", "1", "media_protected", 8192}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    const char *size;
    const char *region;
    const char *message;  // "" when nothing is logged
};
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class MemoryRefused : public DaemonTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused allocation ends the request: the allocation line shows the
// length as the heap saw it, and no reply is written.
TEST_P(MemoryRefused, NoReply)
{
    const RefusedCase &c = GetParam();
    ASSERT_EQ(unlink(NORV_SIM_HEAP_MEDIA_PROTECTED), 0);  // region 1 has no heap device
    startDaemon();
    sendRequest(memoryKeys(c.size, c.region));
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    const Strings own = daemonLines(outputLines());
    if (*c.message == '\0') {
        EXPECT_EQ(own, Strings{});
    } else {
        ASSERT_EQ(own.size(), 1u);
        EXPECT_TRUE(hasDaemonLine(own, "allocDmaMemory", c.message)) << own[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MemoryRefused,
    ::testing::Values(
        RefusedCase{"no_size", "", "", "Failed to allocate DMA memory, region /dev/dma_heap/vpu_protected, size 0"},
        RefusedCase{"size_minus_1", "-1", "2",
                    "Failed to allocate DMA memory, region /dev/dma_heap/vpu_private, size 18446744073709551615"},
        RefusedCase{"no_heap_device", "4096", "1", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Firmware requests ----------------------------------------------------------

struct FirmwareCase {
    const char *name;
    Strings keys;
    std::string installedAs;
    std::string loadedPath;
};
void PrintTo(const FirmwareCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirmwareRequest : public DaemonTest, public ::testing::WithParamInterface<FirmwareCase> {};

const std::string kLongName = std::string(60, 'n') + std::string(40, 'z');  // 100 bytes

// The 20-byte reply byte by byte, the 4 MiB private buffer holding the
// decrypted firmware, the information line, and the TEE registration
// released once the session is closed.
TEST_P(FirmwareRequest, RepliesWithLoadedBuffer)
{
    const FirmwareCase &c = GetParam();
    const std::string payload = samplePayload(10000);
    installFirmware(c.installedAs, payload, kMajor, kMinor);
    startDaemon();
    sendRequest(c.keys);
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_FIRMWARE);
    EXPECT_EQ(reply.offered, 20u);
    ASSERT_EQ(reply.len, 20u);
    const int32_t fd = int32At(reply, 0);
    uint64_t l2pages = 0;
    memcpy(&l2pages, reply.bytes + 4, 8);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(l2pages, 3u);  // 10,000 bytes in 4 KiB pages
    EXPECT_EQ(int32At(reply, 12), kMajor);
    EXPECT_EQ(int32At(reply, 16), kMinor);
    const HeldBuffer held = takeHold(reply, payload.size());
    EXPECT_STREQ(held.info.heap, "vpu_private");
    EXPECT_EQ(held.info.size, kFirmwareBuffer);
    EXPECT_TRUE(held.head == payload) << "the buffer does not hold the firmware";
    stopDaemon();

    const Strings lines = outputLines();
    EXPECT_TRUE(hasDaemonLine(lines, "sendFirmware",
                              "fd " + std::to_string(fd) + ", l2pages 0x3, major 3, minor 7"))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countContaining(lines, "Loading secure firmware: " + c.loadedPath), 1u)
        << ::testing::PrintToString(lines);
    const Strings trace = traceLines();
    const size_t invoke = indexOf(trace, "invoke ");
    ASSERT_LT(invoke, trace.size());
    // The driver traces what the client's parameter types become in the kernel.
    const std::string types = traced_types(norv::kTeeParamAttrMemrefInput, norv::kTeeParamAttrMemrefOutput,
                                           norv::kTeeParamAttrMemrefOutput);
    EXPECT_NE(trace[invoke].find(" cmd=0 " + types + " result=0x0 "), std::string::npos) << trace[invoke];
    EXPECT_NE(trace[indexOf(trace, "register ")].find(" heap=vpu_private result=0x0"), std::string::npos);
    EXPECT_EQ(countPrefix(trace, "release "), 1u);
    EXPECT_LT(invoke, indexOf(trace, "release "));
    EXPECT_LT(indexOf(trace, "release "), indexOf(trace, "close_session "));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FirmwareRequest,
    ::testing::Values(FirmwareCase{"plain", firmwareKeys(kFirmwareName), kFirmwareName,
                                   "/lib/firmware/vpu_fw.bin"},
                      // SIZE shares the core count's field; neither it nor REGION changes the buffer.
                      FirmwareCase{"size_after_numcores",
                                   {"TYPE=firmware", "FIRMWARE=vpu_fw.bin", "NUMCORES=2", "SIZE=4096", "REGION=1"},
                                   kFirmwareName,
                                   "/lib/firmware/vpu_fw.bin"},
                      // A 100-byte name reaches the library as its first 63 bytes.
                      FirmwareCase{"name_cut_to_63", firmwareKeys(kLongName), kLongName.substr(0, 63),
                                   "/lib/firmware/" + kLongName.substr(0, 63)}),
    [](const auto &info) { return std::string(info.param.name); });

struct FirmwareFailure {
    const char *name;
    Strings keys;
    Strings env;
    bool smallPrivateHeap;
    Strings daemonMessages;  // "<function>: <text>", in order
    bool invoked;            // whether command 0 reached the TEE
};
void PrintTo(const FirmwareFailure &c, std::ostream *os)
{
    *os << c.name;
}

class FirmwareFails : public DaemonTest, public ::testing::WithParamInterface<FirmwareFailure> {};

// Every failure before the reply leaves the driver without one; whatever
// buffer was allocated is closed again.
TEST_P(FirmwareFails, NoReply)
{
    const FirmwareFailure &c = GetParam();
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    if (c.smallPrivateHeap) {
        ASSERT_EQ(unlink(NORV_SIM_HEAP_VPU_PRIVATE), 0);
        ASSERT_EQ(norv_sim_heap_create(NORV_SIM_HEAP_VPU_PRIVATE, 1 << 20, 0), 0);
    }
    startDaemon(c.env);
    sendRequest(c.keys);
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();

    const Strings lines = outputLines();
    const Strings own = daemonLines(lines);
    ASSERT_EQ(own.size(), c.daemonMessages.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < own.size(); ++i) {
        const std::string &expected = c.daemonMessages[i];
        const size_t colon = expected.find(": ");
        EXPECT_TRUE(hasDaemonLine({own[i]}, expected.substr(0, colon), expected.substr(colon + 2))) << own[i];
    }
    const Strings trace = traceLines();
    EXPECT_EQ(countContaining(trace, " cmd=0 ") > 0, c.invoked);
    EXPECT_EQ(countPrefix(trace, "register "), countPrefix(trace, "release "));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FirmwareFails,
    ::testing::Values(
        FirmwareFailure{"command_refused",
                        firmwareKeys(kFirmwareName),
                        {"NORV_SIM_TEE_FAIL=invoke/0=0xFFFF0000,4"},
                        false,
                        {"loadFirmware: Failed to load secure vpu firmware."},
                        true},
        FirmwareFailure{"file_missing",
                        firmwareKeys("missing.bin"),
                        {},
                        false,
                        {"loadFirmware: Failed to load secure vpu firmware."},
                        false},
        FirmwareFailure{"heap_refuses",
                        firmwareKeys(kFirmwareName),
                        {},
                        true,
                        {"allocDmaMemory: Failed to allocate DMA memory, region /dev/dma_heap/vpu_private, size 4194304",
                         "loadFirmware: Failed to allocate /dev/dma_heap/vpu_private DMA memory."},
                        false},
        FirmwareFailure{"no_firmware_entry",
                        {"TYPE=firmware", "NUMCORES=2"},
                        {},
                        false,
                        {"refuse: Firmware request without FIRMWARE name ignored."},
                        false},
        FirmwareFailure{"empty_firmware_entry",
                        {"TYPE=firmware", "FIRMWARE=", "NUMCORES=2"},
                        {},
                        false,
                        {"refuse: Firmware request without FIRMWARE name ignored."},
                        false}),
    [](const auto &info) { return std::string(info.param.name); });

struct RewriteCase {
    const char *name;
    int32_t fd;  // what the trusted application writes into desc.fd; -2: the uevent socket's number
};
void PrintTo(const RewriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class RewrittenDescriptor : public DaemonTest, public ::testing::WithParamInterface<RewriteCase> {};

// The firmware descriptor is a temporary output of the trusted application,
// which may write its fd field. The daemon answers with the buffer it
// allocated and closes that one: no other descriptor of its own is closed or
// leaked, it goes on hearing uevents, and it says what it ignored.
TEST_P(RewrittenDescriptor, RepliesWithAllocatedBuffer)
{
    int32_t written = GetParam().fd;
    if (written == -2) {  // a first run finds the socket's number; the second has the same
        startDaemon();
        norv::UniqueFd socketCopy(daemonUeventSocket(daemonPid(), &written));
        ASSERT_TRUE(socketCopy.valid());
        stopDaemon();
        norv_sim_process_destroy(daemon_);
        daemon_ = nullptr;
        stopped_ = false;
    }
    const std::string payload = samplePayload(10000);
    installFirmware(kFirmwareName, payload, kMajor, kMinor);
    startDaemon({"NORV_SIM_TEE_LOAD_FW_DESC_FD=" + std::to_string(written)});
    int dmabufs = 0;
    const int descriptors = norv_sim_process_count_fds(daemon_, &dmabufs);  // idle: nothing in flight

    sendRequest(firmwareKeys(kFirmwareName));
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    ASSERT_EQ(reply.len, 20u);
    const int32_t fd = int32At(reply, 0);
    EXPECT_NE(fd, written);
    const HeldBuffer held = takeHold(reply, payload.size());
    EXPECT_STREQ(held.info.heap, "vpu_private");
    EXPECT_EQ(held.info.size, kFirmwareBuffer);
    EXPECT_TRUE(held.head == payload) << "the reply names another buffer than the loaded one";
    settle();
    // The barrier's reply comes before the daemon has closed that request's session.
    int now = -1;
    for (int i = 0; i < 2000 && (now = norv_sim_process_count_fds(daemon_, &dmabufs)) != descriptors; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(now, descriptors) << "the daemon closed or leaked a descriptor";
    stopDaemon();

    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 2u) << ::testing::PrintToString(own);
    EXPECT_TRUE(isDaemonLine(own[0], "loadFirmware",
                             "Firmware command changed the buffer descriptor from " + std::to_string(fd) + " to " +
                                 std::to_string(written) + ": ignored."))
        << own[0];
    EXPECT_TRUE(isDaemonLine(own[1], "sendFirmware", "fd " + std::to_string(fd) + ", l2pages 0x3, major 3, minor 7"))
        << own[1];
}

INSTANTIATE_TEST_SUITE_P(Descriptors, RewrittenDescriptor,
                         ::testing::Values(RewriteCase{"zeroed", 0}, RewriteCase{"standard_output", 1},
                                           RewriteCase{"negative", -1}, RewriteCase{"uevent_socket", -2}),
                         [](const auto &info) { return std::string(info.param.name); });

// "Failed to allocate %s DMA memory.\n\n" ends in an empty line, and a
// refused command leaves the library's lines before the daemon's.
TEST_F(DaemonTest, FirmwareFailureLinesInOrder)
{
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    startDaemon({"NORV_SIM_TEE_FAIL=invoke/0=0xFFFF0000,4"});
    sendRequest(firmwareKeys(kFirmwareName));
    settle();
    ASSERT_EQ(unlink(NORV_SIM_HEAP_VPU_PRIVATE), 0);
    sendRequest(firmwareKeys(kFirmwareName));
    stopDaemon();
    const Strings lines = outputLines();
    const size_t invoke = indexOf(lines, "InvokeCommand failed");
    const size_t library = indexOf(lines, "Load vpu secure firmware failed");
    const size_t own = indexOf(lines, "Failed to load secure vpu firmware.");
    EXPECT_LT(invoke, library);
    EXPECT_LT(library, own);
    EXPECT_LT(own, lines.size()) << ::testing::PrintToString(lines);
    const size_t allocation = indexOf(lines, "Failed to allocate /dev/dma_heap/vpu_private DMA memory.");
    ASSERT_LT(allocation + 1, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[allocation + 1], "");
}

// After a refused command the daemon closes its buffer before the session:
// its own descriptor goes before the TEE's copy (the registration's).
TEST_F(DaemonTest, FailedFirmwareClosesBufferBeforeSession)
{
    if (access(NORV_STRACE_PATH, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    const std::string log = tracePath_ + ".strace";
    // strace is a program of the build machine: in a cross build the
    // launcher gives it no preload, so it hands the preload to the daemon.
    Strings command = {NORV_STRACE_PATH, "-f", "-qq", "-e", "trace=fcntl,close", "-o", log,
                       "-E", "LD_PRELOAD=" + daemonPreload()};
    const Strings daemon = daemonCommand();
    command.insert(command.end(), daemon.begin(), daemon.end());
    startCommand(command,
                 // LeakSanitizer cannot run under ptrace; the other tests check for leaks.
                 {"NORV_SIM_TEE_FAIL=invoke/0=0xFFFF0000,4", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
    // strace is the launched process; the daemon is its child.
    const pid_t traced = waitForListener();
    ASSERT_GT(traced, 0);
    sendRequest(firmwareKeys(kFirmwareName));
    settle();
    EXPECT_TRUE(noReply(vpu_));
    ASSERT_EQ(kill(traced, SIGTERM), 0);
    expectCleanExit(waitExit());  // strace exits with the daemon's status
    std::ifstream in(log);
    std::string line;
    int buffer = -1, registration = -1;
    long closedBuffer = -1, closedRegistration = -1;
    for (long n = 0; std::getline(in, line); ++n) {
        const size_t fcntlAt = line.find("fcntl(");
        int from = -1, to = -1;
        if (buffer < 0 && fcntlAt != std::string::npos &&
            sscanf(line.c_str() + fcntlAt, "fcntl(%d, F_DUPFD_CLOEXEC, 0) = %d", &from, &to) == 2) {
            buffer = from;
            registration = to;
        } else if (buffer >= 0 && closedBuffer < 0 && line.find("close(" + std::to_string(buffer) + ")") != std::string::npos) {
            closedBuffer = n;
        } else if (registration >= 0 && closedRegistration < 0 &&
                   line.find("close(" + std::to_string(registration) + ")") != std::string::npos) {
            closedRegistration = n;
        }
    }
    unlink(log.c_str());
    ASSERT_GE(buffer, 0) << "no registration seen";
    ASSERT_GE(closedBuffer, 0);
    ASSERT_GE(closedRegistration, 0);
    EXPECT_LT(closedBuffer, closedRegistration);
}

// ---- Hardware requests ------------------------------------------------------------

struct HardwareCase {
    const char *name;
    Strings env;
    int32_t reply;
    bool failureLine;
};
void PrintTo(const HardwareCase &c, std::ostream *os)
{
    *os << c.name;
}

class HardwareRequest : public DaemonTest, public ::testing::WithParamInterface<HardwareCase> {};

// 1 for an initialised VPU, 0 after a refused command, which is logged.
TEST_P(HardwareRequest, RepliesWithResult)
{
    const HardwareCase &c = GetParam();
    startDaemon(c.env);
    sendRequest(hardwareKeys());
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_HARDWARE);
    ASSERT_EQ(reply.len, 4u);
    EXPECT_EQ(int32At(reply, 0), c.reply);
    EXPECT_EQ(reply.held_fd, -1);
    stopDaemon();
    const Strings lines = outputLines();
    const Strings own = daemonLines(lines);
    if (c.failureLine) {
        ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(hasDaemonLine(own, "processEvent", "Failed to initialize VPU protected session.")) << own[0];
        EXPECT_LT(indexOf(lines, "Initialize VPU HW failed"), indexOf(lines, "Failed to initialize VPU protected"));
    } else {
        EXPECT_EQ(own, Strings{});
    }
}

INSTANTIATE_TEST_SUITE_P(Results, HardwareRequest,
                         ::testing::Values(HardwareCase{"initialised", {}, 1, false},
                                           HardwareCase{"refused", {"NORV_SIM_TEE_FAIL=invoke/2=0xFFFF0000,4,1"}, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Replies the driver does not take ----------------------------------------------

struct AttributeCase {
    const char *name;
    norv_sim_vpu_attr attr;
    norv_sim_attr_mode mode;
    Strings keys;
};
void PrintTo(const AttributeCase &c, std::ostream *os)
{
    *os << c.name;
}

class AttributeMissing : public DaemonTest, public ::testing::WithParamInterface<AttributeCase> {};

// A reply whose attribute cannot be opened is dropped silently; the request's
// buffer is closed all the same.
TEST_P(AttributeMissing, Silent)
{
    const AttributeCase &c = GetParam();
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    ASSERT_EQ(norv_sim_vpu_set_attr(vpu_, c.attr, c.mode), 0);
    startDaemon();
    sendRequest(c.keys);
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    const Strings lines = outputLines();
    EXPECT_EQ(daemonLines(lines), Strings{}) << ::testing::PrintToString(lines);
    if (c.attr == NORV_SIM_ATTR_FIRMWARE) {  // the load itself succeeded
        EXPECT_EQ(countContaining(lines, "vpu secure firmware info"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeMissing,
    ::testing::Values(
        AttributeCase{"firmware_absent", NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_ABSENT, firmwareKeys(kFirmwareName)},
        AttributeCase{"firmware_refused", NORV_SIM_ATTR_FIRMWARE, NORV_SIM_ATTR_REFUSE_OPEN,
                      firmwareKeys(kFirmwareName)},
        AttributeCase{"memory_absent", NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_ABSENT, memoryKeys("4096", "2")},
        AttributeCase{"memory_refused", NORV_SIM_ATTR_MEMORY, NORV_SIM_ATTR_REFUSE_OPEN, memoryKeys("4096", "0")},
        AttributeCase{"hardware_absent", NORV_SIM_ATTR_HARDWARE, NORV_SIM_ATTR_ABSENT, hardwareKeys()},
        AttributeCase{"hardware_refused", NORV_SIM_ATTR_HARDWARE, NORV_SIM_ATTR_REFUSE_OPEN, hardwareKeys()}),
    [](const auto &info) { return std::string(info.param.name); });

enum class NotAFile { FifoWithoutReader, FifoWithReader, Symlink };
struct NotAFileCase {
    const char *name;
    NotAFile kind;
    Strings lines;  // the daemon's, "<function>: <text>"
};
void PrintTo(const NotAFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class AttributeNotAFile : public DaemonTest, public ::testing::WithParamInterface<NotAFileCase> {};

// The daemon runs as root: a reply attribute that is a link is not
// followed, one that is a FIFO neither blocks the daemon nor gets the reply,
// and the daemon still stops on SIGTERM.
TEST_P(AttributeNotAFile, NothingWrittenAndStillStoppable)
{
    const NotAFileCase &c = GetParam();
    const std::string attribute = "/sys"s + kVpuDevpath + "/hardware";
    const std::string target = tracePath_ + ".target";
    ASSERT_EQ(unlink(attribute.c_str()), 0) << strerror(errno);
    norv::UniqueFd reader;
    if (c.kind == NotAFile::Symlink) {
        std::ofstream(target) << "untouched";
        ASSERT_EQ(symlink(target.c_str(), attribute.c_str()), 0) << strerror(errno);
    } else {
        ASSERT_EQ(mkfifo(attribute.c_str(), 0600), 0) << strerror(errno);
        if (c.kind == NotAFile::FifoWithReader) {
            reader = norv::UniqueFd(open(attribute.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader.valid()) << strerror(errno);
        }
    }
    startDaemon();
    sendRequest(hardwareKeys());
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    if (reader) {
        char byte;
        EXPECT_EQ(read(reader.get(), &byte, 1), 0) << "the reply went into the FIFO";
    }
    if (c.kind == NotAFile::Symlink) {
        std::string text;
        std::getline(std::ifstream(target), text);
        EXPECT_EQ(text, "untouched");
        unlink(target.c_str());
    }
    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), c.lines.size()) << ::testing::PrintToString(own);
    for (size_t i = 0; i < own.size(); ++i) {
        const size_t colon = c.lines[i].find(": ");
        EXPECT_TRUE(isDaemonLine(own[i], c.lines[i].substr(0, colon), c.lines[i].substr(colon + 2))) << own[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeNotAFile,
    ::testing::Values(NotAFileCase{"fifo_without_reader", NotAFile::FifoWithoutReader, {}},
                      NotAFileCase{"fifo_with_reader",
                                   NotAFile::FifoWithReader,
                                   {"ackInitHw: Reply attribute /sys/devices/platform/norv-vpu/hardware is no regular "
                                    "file: nothing written."}},
                      NotAFileCase{"symlink", NotAFile::Symlink, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ShortWriteCase {
    const char *name;
    norv_sim_vpu_attr attr;
    long accept;
    size_t offered;
    Strings keys;
    const char *function;
    const char *message;
};
void PrintTo(const ShortWriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShortWrite : public DaemonTest, public ::testing::WithParamInterface<ShortWriteCase> {};

// A store() that takes less than the whole reply gives the method's message.
TEST_P(ShortWrite, Logged)
{
    const ShortWriteCase &c = GetParam();
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    ASSERT_EQ(norv_sim_vpu_set_accept(vpu_, c.attr, c.accept), 0);
    startDaemon();
    sendRequest(c.keys);
    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    if (reply.held_fd >= 0)
        close(reply.held_fd);
    EXPECT_EQ(reply.attr, c.attr);
    EXPECT_EQ(reply.len, static_cast<size_t>(c.accept));
    EXPECT_EQ(reply.offered, c.offered);
    stopDaemon();
    const Strings own = daemonLines(outputLines());
    EXPECT_TRUE(hasDaemonLine(own, c.function, c.message)) << ::testing::PrintToString(own);
    EXPECT_EQ(own.size(), c.attr == NORV_SIM_ATTR_FIRMWARE ? 2u : 1u);  // the information line comes first
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ShortWrite,
    ::testing::Values(ShortWriteCase{"firmware_19_of_20", NORV_SIM_ATTR_FIRMWARE, 19, 20, firmwareKeys(kFirmwareName),
                                     "sendFirmware", "Error: Failed to send firmware descriptor"},
                      ShortWriteCase{"memory_3_of_4", NORV_SIM_ATTR_MEMORY, 3, 4, memoryKeys("4096", "2"),
                                     "sendMemory", "Error: Failed to send memory fd"},
                      ShortWriteCase{"hardware_3_of_4", NORV_SIM_ATTR_HARDWARE, 3, 4, hardwareKeys(), "ackInitHw",
                                     "Error: Failed to send vpu initializion result"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Device paths ----------------------------------------------------------------

// The attribute path "/sys<DEVPATH>/<attribute>" must fit in 255 characters:
// one that fits is answered, a longer one is refused with a line and no
// request is carried out (it used to be cut, and the cut path opened).
TEST_F(DaemonTest, AttributePathMustFit)
{
    std::string device = "/devices/platform";
    while (device.size() < 244 - 40)
        device += "/" + std::string(39, 'd');
    device += "/" + std::string(244 - device.size() - 1, 'e');
    ASSERT_EQ(("/sys" + device + "/memory").size(), 255u);
    norv_sim_vpu *fits = norv_sim_vpu_create(device.c_str());
    ASSERT_NE(fits, nullptr);
    const std::string tooLong = device + "/memory-and-then-some";

    startDaemon();
    sendRequest(memoryKeys("4096", "2"), device);
    norv_sim_reply reply;
    EXPECT_TRUE(nextReply(fits, &reply));
    EXPECT_EQ(reply.attr, NORV_SIM_ATTR_MEMORY);
    takeHold(reply);
    sendRequest(memoryKeys("4096", "2"), tooLong);
    settle();
    EXPECT_TRUE(noReply(fits));
    stopDaemon();
    norv_sim_vpu_destroy(fits);

    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(own);
    EXPECT_TRUE(isDaemonLine(own[0], "refuse",
                             "Request for device path " + tooLong + " ignored: its attribute path exceeds 255 bytes."))
        << own[0];
    EXPECT_EQ(sessionsOpened(), 2u);  // the first request's and the barrier's
}

// Message text in a log line cannot pass for a line of its own: control
// bytes and backslashes are shown as \xNN.
TEST_F(DaemonTest, LoggedDevicePathEscaped)
{
    startDaemon();
    const std::string devpath = "/devices/../x\n[NORV_SECVID_DAEMON] Uevent 1: forged\x1b[2J\\";
    sendRequest(hardwareKeys(), devpath);
    stopDaemon();
    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(own);
    EXPECT_TRUE(isDaemonLine(own[0], "refuse",
                             "Request for device path /devices/../x\\x0a[NORV_SECVID_DAEMON] Uevent 1: "
                             "forged\\x1b[2J\\x5c ignored: not a plain absolute path."))
        << own[0];
}

// Logging a refused request allocates nothing: while every operator new
// fails, the line still comes and the daemon goes on.
TEST_F(DaemonTest, LoggingNeedsNoAllocation)
{
    if (daemonEmulated())
        GTEST_SKIP() << "the shim is a library of the build machine";
    const std::string failing = tracePath_ + ".new-fails";
    startCommand(daemonWithFailureShim({"NORV_TEST_NEW_FAILS=" + failing}));
    waitUntilListening();
    std::ofstream(failing).put('\n');
    sendRequest(hardwareKeys(), "/devices/../x\n\xe2\x80\xae");
    const std::string line = "Request for device path /devices/../x\\x0a\\xe2\\x80\\xae ignored: not a plain absolute path.";
    Strings own;
    for (int i = 0; i < 1000 && (own = daemonLines(outputLines(10))).empty(); ++i)
        ASSERT_EQ(norv_sim_process_wait(daemon_, 0), -1) << "the daemon ended:\n" << norv_sim_process_output(daemon_, 0);
    unlink(failing.c_str());  // the barrier's session needs memory again
    stopDaemon();
    own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 1u) << ::testing::PrintToString(own);
    EXPECT_TRUE(isDaemonLine(own[0], "refuse", line)) << own[0];
}

// ---- Out of descriptors -----------------------------------------------------------------

// The lowest descriptor number that process `pid` does not use.
int lowestFreeDescriptor(pid_t pid)
{
    std::vector<bool> used;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr)
        return -1;
    while (dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        const size_t fd = static_cast<size_t>(atoi(entry->d_name));
        if (used.size() <= fd)
            used.resize(fd + 1);
        used[fd] = true;
    }
    closedir(d);
    return static_cast<int>(std::find(used.begin(), used.end(), false) - used.begin());
}

const std::string kOutOf = "Out of file descriptors: cannot open ";
const Strings kNoTee = {"Uevent: Failed to open secure video session.",
                        "Uevent: " + kOutOf + "the TEE (Too many open files)."};

struct DescriptorCase {
    const char *name;
    Strings keys;
    Strings env;
    Strings lines;  // the daemon's, "<function>: <text>"
    int spare = 0;  // descriptors left: OP-TEE's client takes one for the TEE's context
};
void PrintTo(const DescriptorCase &c, std::ostream *os)
{
    *os << c.name;
}

class OutOfDescriptors : public DaemonTest, public ::testing::WithParamInterface<DescriptorCase> {};

// When a request cannot open the heap device, its reply attribute or the
// TEE because the daemon has no descriptor left, one line says so; the
// lines of the failure stay as they are.
TEST_P(OutOfDescriptors, OneLineNamesWhatCannotBeOpened)
{
    // Behind an emulator the spare descriptors would be the emulator's.
    if (daemonEmulated())
        GTEST_SKIP() << "the emulator opens descriptors of its own";
    const DescriptorCase &c = GetParam();
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    startDaemon(c.env);
    // No descriptor number but the case's spare ones is left below the limit.
    rlimit old{};
    ASSERT_EQ(prlimit(daemonPid(), RLIMIT_NOFILE, nullptr, &old), 0) << strerror(errno);
    const rlimit none = {static_cast<rlim_t>(lowestFreeDescriptor(daemonPid()) + c.spare), old.rlim_max};
    ASSERT_EQ(prlimit(daemonPid(), RLIMIT_NOFILE, &none, nullptr), 0) << strerror(errno);
    sendRequest(c.keys);
    // Until the request's lines are out, that is until it is handled.
    for (int i = 0; i < 1000 && daemonLines(outputLines(10)).size() < c.lines.size(); ++i) {
    }
    ASSERT_EQ(prlimit(daemonPid(), RLIMIT_NOFILE, &old, nullptr), 0) << strerror(errno);
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), c.lines.size()) << ::testing::PrintToString(own);
    for (size_t i = 0; i < own.size(); ++i) {
        const size_t colon = c.lines[i].find(": ");
        EXPECT_TRUE(isDaemonLine(own[i], c.lines[i].substr(0, colon), c.lines[i].substr(colon + 2))) << own[i];
    }
}

const std::string kNoPrivateHeap = "allocDmaMemory: " + kOutOf + "/dev/dma_heap/vpu_private (Too many open files).";

INSTANTIATE_TEST_SUITE_P(
    Opens, OutOfDescriptors,
    ::testing::Values(
        DescriptorCase{"heap_of_a_memory_request", memoryKeys("4096", "2"), {}, {kNoPrivateHeap}, 1},
        DescriptorCase{"heap_of_the_firmware_buffer",
                       firmwareKeys(kFirmwareName),
                       {},
                       {kNoPrivateHeap, "loadFirmware: Failed to allocate /dev/dma_heap/vpu_private DMA memory."},
                       1},
        DescriptorCase{"reply_attribute",
                       hardwareKeys(),
                       {},
                       {"ackInitHw: " + kOutOf + "/sys/devices/platform/norv-vpu/hardware (Too many open files)."},
                       1},
        // OP-TEE's client opens the TEE device for each context.
        DescriptorCase{"tee", hardwareKeys(), {}, kNoTee}),
    [](const auto &info) { return std::string(info.param.name); });

struct DevpathCase {
    const char *name;
    std::string devpath;
    bool served;
};
void PrintTo(const DevpathCase &c, std::ostream *os)
{
    *os << c.name;
}

class Devpath : public DaemonTest, public ::testing::WithParamInterface<DevpathCase> {};

// Only plain absolute device paths are answered: nothing is carried out for
// the others, and no path outside /sys is ever opened.
TEST_P(Devpath, OnlyPlainAbsolutePathsServed)
{
    const DevpathCase &c = GetParam();
    norv_sim_vpu *dotted = norv_sim_vpu_create("/devices/platform/..norv-vpu.");
    ASSERT_NE(dotted, nullptr);
    startDaemon();
    sendRequest(hardwareKeys(), c.devpath);
    settle();
    norv_sim_reply reply;
    const bool served = nextReply(vpu_, &reply, 0) || nextReply(dotted, &reply, 0);
    EXPECT_EQ(served, c.served);
    stopDaemon();
    norv_sim_vpu_destroy(dotted);
    const Strings own = daemonLines(outputLines());
    if (c.served) {
        EXPECT_EQ(own, Strings{});
        EXPECT_EQ(countContaining(traceLines(), " cmd=2 "), 2u);
    } else {
        ASSERT_EQ(own.size(), 1u);
        EXPECT_TRUE(hasDaemonLine(own, "refuse",
                                  "Request for device path " + c.devpath + " ignored: not a plain absolute path."))
            << own[0];
        EXPECT_EQ(countContaining(traceLines(), " cmd=2 "), 1u);  // the barrier's only
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Devpath,
    ::testing::Values(DevpathCase{"plain", kVpuDevpath, true},
                      DevpathCase{"trailing_slash", kVpuDevpath + "/"s, true},
                      DevpathCase{"dots_inside_names", "/devices/platform/..norv-vpu.", true},
                      DevpathCase{"dot_dot_component", "/devices/platform/norv-vpu/../norv-vpu", false},
                      DevpathCase{"dot_component", "/devices/platform/./norv-vpu", false},
                      DevpathCase{"trailing_dot", kVpuDevpath + "/."s, false},
                      DevpathCase{"climbs_out_of_sys", "/../dev/shm", false},
                      DevpathCase{"relative", "devices/platform/norv-vpu", false},
                      DevpathCase{"empty", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Without DEVPATH there is nowhere to answer: the request is not carried out.
TEST_F(DaemonTest, NoDevpathNotCarriedOut)
{
    startDaemon();
    sendRaw("add@/devices/platform/norv-vpu\0ACTION=add\0SUBSYSTEM=platform\0SEQNUM=1\0TYPE=hardware\0"s);
    settle();
    EXPECT_TRUE(noReply(vpu_));
    stopDaemon();
    const Strings own = daemonLines(outputLines());
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(hasDaemonLine(own, "refuse", "Request without DEVPATH ignored.")) << own[0];
    EXPECT_EQ(countContaining(traceLines(), " cmd=2 "), 1u);
}

// ---- Stop during a request ------------------------------------------------------------

// A signal while a firmware request is handled lets it finish, its reply
// included, before the daemon exits 0. The trusted application holds the
// load at a gate (a FIFO) until the signal has been sent.
TEST_F(DaemonTest, SignalDuringFirmwareRequest)
{
    installFirmware(kFirmwareName, samplePayload(5000), kMajor, kMinor);
    const std::string gate = tracePath_ + ".gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << strerror(errno);
    startDaemon({"NORV_SIM_TEE_GATE=0:" + gate});
    sendRequest(firmwareKeys(kFirmwareName));
    signalAtGate(gate, SIGTERM);
    unlink(gate.c_str());

    norv_sim_reply reply;
    ASSERT_TRUE(nextReply(vpu_, &reply));
    EXPECT_EQ(reply.len, 20u);
    const HeldBuffer held = takeHold(reply);
    EXPECT_EQ(held.info.size, kFirmwareBuffer);
    expectCleanExit(waitExit());
    EXPECT_EQ(countContaining(outputLines(), "sendFirmware"), 1u);
    EXPECT_EQ(sessionsOpened(), 1u);
}

}  // namespace
}  // namespace norv_test
