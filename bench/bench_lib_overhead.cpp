/*
 * What the library adds to a trusted application call. Each command is timed
 * through norv_secvid_send_command on a warm session (buffer registered)
 * and, as the baseline, as the same TEE operation sent straight with
 * TEEC_InvokeCommand on a buffer registered once and an input mapped once:
 * the least any implementation has to do. Sizes 4 KiB, 64 KiB and 1 MiB.
 * Also the first command on a buffer (which registers it) against a warm one.
 *
 * Naming, read by tools/run-bench.sh: <Command>/<Path>/<bytes>, where Path is
 * Library or Direct; FirstCall and WarmCall pairs for the registration cost.
 */
#include <benchmark/benchmark.h>

#include <norv_secvid_ca.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>
#include <tee_client_api_extensions.h>

#include "platform_entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxBytes = 1 << 20;
constexpr size_t kIvBytes = 16;  // the trusted application expects IV || ciphertext

const TEEC_UUID kTaUuid = {0xCE3961C8, 0x1500, 0x4AB9, {0xA2, 0xB0, 0xD7, 0x44, 0x0C, 0x83, 0x81, 0x6A}};

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "bench_lib_overhead: %s\n", what);
    exit(1);
}

/* The buffers every benchmark uses: an ordinary input and two protected buffers. */
struct Buffers {
    int input = -1;   // memfd: IV || ciphertext (any bytes decrypt under CTR)
    int output = -1;  // protected bitstream output
    int frame = -1;   // protected frame buffer
    std::vector<uint8_t> dst = std::vector<uint8_t>(kMaxBytes);

    Buffers()
    {
        input = memfd_create("bench-input", MFD_CLOEXEC);
        if (input < 0 || ftruncate(input, kMaxBytes + kIvBytes) != 0)
            die("input buffer");
        std::vector<uint8_t> bytes(kMaxBytes + kIvBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 131u + 7u);
        if (pwrite(input, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            die("input contents");
        output = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kMaxBytes);
        frame = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kMaxBytes);
        if (output < 0 || frame < 0)
            die("protected buffers");
        if (norv_sim_dmabuf_write(frame, 0, bytes.data(), kMaxBytes) != static_cast<ssize_t>(kMaxBytes))
            die("frame contents");
        memset(dst.data(), 0, dst.size());
    }
};

Buffers &buffers()
{
    static Buffers b;
    return b;
}

/* The same TEE state the library builds, held without the library. */
struct DirectSession {
    TEEC_Context context;
    TEEC_Session session;
    TEEC_SharedMemory outputShm;
    TEEC_SharedMemory frameShm;
    void *input = MAP_FAILED;

    DirectSession()
    {
        memset(this, 0, sizeof(*this));
        input = MAP_FAILED;
        uint32_t origin = 0;
        if (TEEC_InitializeContext(nullptr, &context) != TEEC_SUCCESS)
            die("TEEC_InitializeContext");
        if (TEEC_OpenSession(&context, &session, &kTaUuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin) !=
            TEEC_SUCCESS)
            die("TEEC_OpenSession");
        outputShm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
        frameShm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
        if (TEEC_RegisterSharedMemoryFileDescriptor(&context, &outputShm, buffers().output) != TEEC_SUCCESS ||
            TEEC_RegisterSharedMemoryFileDescriptor(&context, &frameShm, buffers().frame) != TEEC_SUCCESS)
            die("TEEC_RegisterSharedMemoryFileDescriptor");
        input = mmap(nullptr, kMaxBytes + kIvBytes, PROT_READ | PROT_WRITE, MAP_SHARED, buffers().input, 0);
        if (input == MAP_FAILED)
            die("mmap of the input");
    }
    ~DirectSession()
    {
        munmap(input, kMaxBytes + kIvBytes);
        TEEC_ReleaseSharedMemory(&outputShm);
        TEEC_ReleaseSharedMemory(&frameShm);
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
    }

    TEEC_Result decrypt(size_t bytes)
    {
        TEEC_Operation op;
        memset(&op, 0, sizeof(op));
        op.started = 1;
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT,
                                         TEEC_NONE);
        op.params[0].tmpref.buffer = input;
        op.params[0].tmpref.size = bytes + kIvBytes;
        op.params[1].memref.parent = &outputShm;
        op.params[1].memref.size = bytes;
        op.params[1].memref.offset = 0;
        uint32_t origin = 0;
        return TEEC_InvokeCommand(&session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &op, &origin);
    }

    TEEC_Result dump(size_t bytes)
    {
        TEEC_Operation op;
        memset(&op, 0, sizeof(op));
        op.started = 1;
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT,
                                         TEEC_NONE);
        op.params[0].memref.parent = &frameShm;
        op.params[0].memref.size = bytes;
        op.params[0].memref.offset = 0;
        op.params[1].tmpref.buffer = buffers().dst.data();
        op.params[1].tmpref.size = bytes;
        uint32_t origin = 0;
        return TEEC_InvokeCommand(&session, NORV_SECVID_CMD_DUMP_DATA, &op, &origin);
    }
};

int libraryDecrypt(norv_secvid_context *session, size_t bytes)
{
    norv_secvid_bitstream_req req = {};
    req.in_fd = buffers().input;
    req.in_len = bytes + kIvBytes;
    req.out_fd = buffers().output;
    req.out_size = bytes;
    return norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req);
}

int libraryDump(norv_secvid_context *session, size_t bytes)
{
    uint64_t size = bytes;
    norv_secvid_dump_req req = {};
    req.fd = buffers().frame;
    req.dst = buffers().dst.data();
    req.size = &size;
    return norv_secvid_send_command(session, NORV_SECVID_CMD_DUMP_DATA, &req);
}

/* The simulator keeps its trace in memory; start every run with an empty one. */
void freshTrace()
{
    norv_sim_tee_trace_clear();
}

void Decrypt_Library(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr || libraryDecrypt(session, bytes) != 0)
        die("library decrypt");
    freshTrace();
    for (auto _ : state) {
        if (libraryDecrypt(session, bytes) != 0)
            die("library decrypt");
    }
    norv_secvid_close_session(session);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Decrypt_Direct(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    DirectSession direct;
    if (direct.decrypt(bytes) != TEEC_SUCCESS)
        die("direct decrypt");
    freshTrace();
    for (auto _ : state) {
        if (direct.decrypt(bytes) != TEEC_SUCCESS)
            die("direct decrypt");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

/*
 * Not baselines: the direct call with the input mapped and unmapped around
 * every call, as the library must do it, to show what of the library's cost
 * is the mapping itself. DirectRemap maps through libc, as the library does,
 * and so pays what the simulator's preload adds to every mmap (it identifies
 * the descriptor to apply the dma-buf rules); DirectRemapKernel makes the
 * system calls itself, the mapping's cost on a board.
 */
template <bool Kernel>
void DirectRemap(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const size_t length = bytes + kIvBytes;
    DirectSession direct;
    freshTrace();
    for (auto _ : state) {
        void *input = Kernel ? reinterpret_cast<void *>(syscall(SYS_mmap, nullptr, length, PROT_READ | PROT_WRITE,
                                                                MAP_SHARED, buffers().input, 0))
                             : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffers().input, 0);
        if (input == MAP_FAILED)
            die("mmap of the input");
        void *premapped = direct.input;
        direct.input = input;
        const TEEC_Result result = direct.decrypt(bytes);
        direct.input = premapped;
        if (Kernel)
            syscall(SYS_munmap, input, length);
        else
            munmap(input, length);
        if (result != TEEC_SUCCESS)
            die("direct decrypt");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Dump_Library(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr || libraryDump(session, bytes) != 0)
        die("library dump");
    freshTrace();
    for (auto _ : state) {
        if (libraryDump(session, bytes) != 0)
            die("library dump");
    }
    norv_secvid_close_session(session);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Dump_Direct(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    DirectSession direct;
    if (direct.dump(bytes) != TEEC_SUCCESS)
        die("direct dump");
    freshTrace();
    for (auto _ : state) {
        if (direct.dump(bytes) != TEEC_SUCCESS)
            die("direct dump");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

/*
 * First against warm call: every iteration opens a session and times one
 * command in it, the first (registering) or the second (warm). Opening and
 * closing are left out of the time.
 */
template <int (*Command)(norv_secvid_context *, size_t), bool Warm>
void TimedCall(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        norv_secvid_context *session = norv_secvid_open_session();
        if (session == nullptr)
            die("open session");
        if (Warm && Command(session, bytes) != 0)
            die("warm-up command");
        const auto start = std::chrono::steady_clock::now();
        const int result = Command(session, bytes);
        const auto end = std::chrono::steady_clock::now();
        norv_secvid_close_session(session);
        if (result != 0)
            die("timed command");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        freshTrace();
    }
}

void applySizes(benchmark::internal::Benchmark *b)
{
    b->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
}

}  // namespace

BENCHMARK(Decrypt_Library)->Apply(applySizes);
BENCHMARK(Decrypt_Direct)->Apply(applySizes);
BENCHMARK_TEMPLATE(DirectRemap, false)->Name("Decrypt_DirectRemap")->Apply(applySizes);
BENCHMARK_TEMPLATE(DirectRemap, true)->Name("Decrypt_DirectRemapKernel")->Apply(applySizes);
BENCHMARK(Dump_Library)->Apply(applySizes);
BENCHMARK(Dump_Direct)->Apply(applySizes);
BENCHMARK_TEMPLATE(TimedCall, libraryDecrypt, false)->Name("Decrypt_FirstCall")->Arg(4 << 10)->UseManualTime();
BENCHMARK_TEMPLATE(TimedCall, libraryDecrypt, true)->Name("Decrypt_WarmCall")->Arg(4 << 10)->UseManualTime();
BENCHMARK_TEMPLATE(TimedCall, libraryDump, false)->Name("Dump_FirstCall")->Arg(4 << 10)->UseManualTime();
BENCHMARK_TEMPLATE(TimedCall, libraryDump, true)->Name("Dump_WarmCall")->Arg(4 << 10)->UseManualTime();

int main(int argc, char **argv)
{
    norv_bench_enter_platform(argc, argv);
    // The simulated TEE runs in this process and takes megabyte-sized
    // temporary buffers per call. With glibc's moving thresholds those come
    // now from fresh mappings, now from the heap, which made the same run
    // differ several times over; fixed thresholds keep them in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    buffers();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
