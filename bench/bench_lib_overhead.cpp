// SPDX-License-Identifier: BSD-2-Clause
/*
 * What the library adds to a trusted application call, as a paired
 * measurement. Every round runs each variant once (a batch of calls), the
 * variants of a round in a shuffled order; a figure is the median over the
 * rounds of the ratio between two variants of the same round. Ratios near 1
 * stay meaningful on a shared machine that way: a slow moment of the machine
 * slows both sides of a round alike.
 *
 * Variants, at 4 KiB, 64 KiB and 1 MiB:
 *   Decrypt_Library, Dump_Library    norv_secvid_send_command on a warm session
 *                                    (buffer registered)
 *   Decrypt_Baseline, Dump_Baseline  the same TEE operation sent straight with
 *                                    TEEC_InvokeCommand, doing the per-call work
 *                                    the interface asks of any implementation:
 *                                    fcntl, fstatfs and fstat of the buffer's
 *                                    descriptor (an open DMA-BUF, and which one),
 *                                    and for decrypt mmap and munmap of the input
 *                                    through the same libc path as the library
 *                                    (so the simulator's own cost in every mmap
 *                                    lies on both sides and cancels)
 *   Decrypt_PreMapped                TEEC_InvokeCommand on an input mapped once,
 *                                    without fstat: the least possible (an
 *                                    information row: no implementation that
 *                                    maps per call can meet it)
 * and at 4 KiB the first command on a buffer (which registers it) against a
 * warm one, each timed in a session of its own.
 *
 * Options (tools/setup/run-bench.sh passes Google Benchmark's; the others are ignored):
 *   --benchmark_repetitions=N  20N+1 rounds (default N=9: 181 rounds)
 *   --benchmark_min_time=T     each batch lasts about T/60 seconds (default 0.3:
 *                              5 ms; short batches keep the two sides of a
 *                              pair close together in time)
 *   --benchmark_out=FILE       the figures as JSON, read by bench/report.py
 */
#include <norv_secvid_ca.h>
#include <norv_sim_platform.h>
#include <norv_sim_tee.h>
#include <tee_client_api_extensions.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxBytes = 1 << 20;
constexpr size_t kIvBytes = 16;  // the trusted application expects IV || ciphertext
const size_t kSizes[] = {4 << 10, 64 << 10, 1 << 20};

// The trusted application's UUID, an oracle copy kept apart from the
// library's header, as the direct calls measured here are the client's own.
const TEEC_UUID kTaUuid = {0xCE3961C8, 0x1500, 0x4AB9, {0xA2, 0xB0, 0xD7, 0x44, 0x0C, 0x83, 0x81, 0x6A}};

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "bench_lib_overhead: %s\n", what);
    exit(1);
}

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The buffers every variant uses: an ordinary input and two protected buffers. */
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
    }
};

Buffers &buffers()
{
    static Buffers b;
    return b;
}

/* The TEE state the library builds, held without the library. */
struct DirectSession {
    TEEC_Context context;
    TEEC_Session session;
    TEEC_SharedMemory outputShm;
    TEEC_SharedMemory frameShm;
    void *premapped = MAP_FAILED;

    DirectSession()
    {
        memset(&context, 0, sizeof context);
        memset(&session, 0, sizeof session);
        memset(&outputShm, 0, sizeof outputShm);
        memset(&frameShm, 0, sizeof frameShm);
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
        premapped = mmap(nullptr, kMaxBytes + kIvBytes, PROT_READ | PROT_WRITE, MAP_SHARED, buffers().input, 0);
        if (premapped == MAP_FAILED)
            die("mmap of the input");
    }
    ~DirectSession()
    {
        munmap(premapped, kMaxBytes + kIvBytes);
        TEEC_ReleaseSharedMemory(&outputShm);
        TEEC_ReleaseSharedMemory(&frameShm);
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
    }

    void decrypt(void *input, size_t bytes)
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
        if (TEEC_InvokeCommand(&session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &op, &origin) != TEEC_SUCCESS)
            die("direct decrypt");
    }

    /* What the interface asks of every call on a buffer: that it is an open DMA-BUF, and which one. */
    static void identify(int fd, const char *what)
    {
        struct statfs fs;
        struct stat st;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_PATH) != 0 || fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0)
            die(what);
    }

    /* What the interface asks of every decrypt: the output's identity, the input mapped for the call. */
    void decryptWithPerCallWork(size_t bytes)
    {
        identify(buffers().output, "the output");
        const size_t length = bytes + kIvBytes;
        void *input = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffers().input, 0);
        if (input == MAP_FAILED)
            die("mmap of the input");
        decrypt(input, bytes);
        munmap(input, length);
    }

    /* Dump with what the interface asks of every call: the frame's id. */
    void dump(size_t bytes)
    {
        identify(buffers().frame, "the frame");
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
        if (TEEC_InvokeCommand(&session, NORV_SECVID_CMD_DUMP_DATA, &op, &origin) != TEEC_SUCCESS)
            die("direct dump");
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

/*
 * One variant: runs a batch of `calls` and returns the time per call in ns.
 * The variants of one pair run batches of the same length (that of the
 * variant named by `pace`): the first call of a batch finds the caches cold,
 * and unequal batches would weigh that differently on the two sides.
 */
struct Variant {
    std::string name;
    std::string pace;
    std::function<double(unsigned calls)> batch;
};

/* Times `calls` calls of `one` back to back. */
template <typename F>
double timeCalls(unsigned calls, F one)
{
    const double start = nowNs();
    for (unsigned i = 0; i < calls; ++i)
        one();
    return (nowNs() - start) / calls;
}

/*
 * First against warm call: each call opens a session and times one command
 * in it, the first (registering) or the second (warm). Opening and closing
 * are left out of the time.
 */
double timeFirstOrWarm(unsigned calls, int (*command)(norv_secvid_context *, size_t), bool warm, size_t bytes)
{
    double total = 0;
    for (unsigned i = 0; i < calls; ++i) {
        norv_secvid_context *session = norv_secvid_open_session();
        if (session == nullptr || (warm && command(session, bytes) != 0))
            die("session for the first or warm call");
        const double start = nowNs();
        const int result = command(session, bytes);
        total += nowNs() - start;
        norv_secvid_close_session(session);
        if (result != 0)
            die("timed command");
    }
    return total / calls;
}

struct Pair {
    std::string figure;
    std::string measured;
    std::string baseline;
    const char *target;
};

struct Options {
    unsigned rounds = 181;
    double batchSeconds = 0.005;
    const char *out = nullptr;
};

Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strncmp(a, "--benchmark_repetitions=", 24) == 0)
            o.rounds = 20 * static_cast<unsigned>(atoi(a + 24)) + 1;
        else if (strncmp(a, "--benchmark_min_time=", 21) == 0)
            o.batchSeconds = atof(a + 21) / 60;
        else if (strncmp(a, "--benchmark_out=", 16) == 0)
            o.out = a + 16;
    }
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fmtTime(double ns)
{
    char buf[32];
    if (ns >= 1e6)
        snprintf(buf, sizeof buf, "%.3g ms", ns / 1e6);
    else if (ns >= 1e3)
        snprintf(buf, sizeof buf, "%.3g us", ns / 1e3);
    else
        snprintf(buf, sizeof buf, "%.3g ns", ns);
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    if (norv_sim_platform_enter(argc, argv) != 0)
        return 2;
    // The simulated TEE runs in this process and takes megabyte-sized
    // temporary buffers per call. With glibc's moving thresholds those come
    // now from fresh mappings, now from the heap, which made the same run
    // differ several times over; fixed thresholds keep them in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const Options options = parseOptions(argc, argv);
    buffers();
    // The trusted application's bring-up build, which dumps: dumps are timed too.
    norv_sim_tee_install_ta(NORV_SIM_TEE_TA_BRINGUP);

    norv_secvid_context *session = norv_secvid_open_session();
    if (session == nullptr)
        die("open session");
    DirectSession direct;

    std::vector<Variant> variants;
    std::vector<Pair> pairs;
    for (const size_t bytes : kSizes) {
        const std::string n = "/" + std::to_string(bytes);
        const std::string label = bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
                                                     : std::to_string(bytes >> 10) + " KiB";
        variants.push_back({"Decrypt_Library" + n, "Decrypt_Baseline" + n, [=](unsigned calls) {
                                return timeCalls(calls, [&] {
                                    if (libraryDecrypt(session, bytes) != 0)
                                        die("library decrypt");
                                });
                            }});
        variants.push_back({"Decrypt_Baseline" + n, "Decrypt_Baseline" + n, [=, &direct](unsigned calls) {
                                return timeCalls(calls, [&] { direct.decryptWithPerCallWork(bytes); });
                            }});
        variants.push_back({"Decrypt_PreMapped" + n, "Decrypt_Baseline" + n, [=, &direct](unsigned calls) {
                                return timeCalls(calls, [&] { direct.decrypt(direct.premapped, bytes); });
                            }});
        variants.push_back({"Dump_Library" + n, "Dump_Baseline" + n, [=](unsigned calls) {
                                return timeCalls(calls, [&] {
                                    if (libraryDump(session, bytes) != 0)
                                        die("library dump");
                                });
                            }});
        variants.push_back({"Dump_Baseline" + n, "Dump_Baseline" + n, [=, &direct](unsigned calls) {
                                return timeCalls(calls, [&] { direct.dump(bytes); });
                            }});
        const char *decryptTarget = bytes == kSizes[0] ? "<= 1.05x" : bytes == kSizes[1] ? "<= 1.02x" : "<= 1.01x";
        const char *dumpTarget = bytes == kSizes[0] ? "<= 1.10x" : bytes == kSizes[1] ? "<= 1.05x" : "<= 1.01x";
        pairs.push_back({"decrypt " + label + ": library vs direct call with the same per-call work",
                         "Decrypt_Library" + n, "Decrypt_Baseline" + n, decryptTarget});
        pairs.push_back({"dump " + label + ": library vs direct call with the same per-call work",
                         "Dump_Library" + n, "Dump_Baseline" + n, dumpTarget});
        pairs.push_back({"decrypt " + label + ": library vs direct call on an input mapped once (information)",
                         "Decrypt_Library" + n, "Decrypt_PreMapped" + n, "-"});
    }
    const size_t small = kSizes[0];  // the first/warm rows
    variants.push_back({"Decrypt_FirstCall/4096", "Decrypt_WarmCall/4096", [=](unsigned calls) {
                            return timeFirstOrWarm(calls, libraryDecrypt, false, small);
                        }});
    variants.push_back({"Decrypt_WarmCall/4096", "Decrypt_WarmCall/4096", [=](unsigned calls) {
                            return timeFirstOrWarm(calls, libraryDecrypt, true, small);
                        }});
    variants.push_back({"Dump_FirstCall/4096", "Dump_WarmCall/4096", [=](unsigned calls) {
                            return timeFirstOrWarm(calls, libraryDump, false, small);
                        }});
    variants.push_back({"Dump_WarmCall/4096", "Dump_WarmCall/4096", [=](unsigned calls) {
                            return timeFirstOrWarm(calls, libraryDump, true, small);
                        }});
    pairs.push_back({"decrypt 4 KiB: first (registering) call vs warm call", "Decrypt_FirstCall/4096",
                     "Decrypt_WarmCall/4096", "-"});
    pairs.push_back({"dump 4 KiB: first (registering) call vs warm call", "Dump_FirstCall/4096",
                     "Dump_WarmCall/4096", "-"});

    auto index = [&](const std::string &name) {
        for (size_t v = 0; v < variants.size(); ++v)
            if (variants[v].name == name)
                return v;
        die("unknown variant");
    };
    // Warm-up (the library's session registers its buffers here), then the
    // batch length of each pace: calls enough for about batchSeconds, and
    // never fewer than 16.
    std::vector<double> perCall(variants.size());
    for (size_t v = 0; v < variants.size(); ++v) {
        variants[v].batch(2);
        perCall[v] = std::max(variants[v].batch(5), 1.0);
        norv_sim_tee_trace_clear();
    }
    std::vector<unsigned> calls(variants.size());
    for (size_t v = 0; v < variants.size(); ++v)
        calls[v] =
            static_cast<unsigned>(std::clamp(options.batchSeconds * 1e9 / perCall[index(variants[v].pace)], 16.0, 1e6));

    std::vector<std::vector<double>> ns(variants.size());
    std::vector<size_t> order(variants.size());
    for (size_t v = 0; v < order.size(); ++v)
        order[v] = v;
    std::mt19937 shuffle(20261218);
    for (unsigned round = 0; round < options.rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const size_t v : order) {
            ns[v].push_back(variants[v].batch(calls[v]));
            // The simulator keeps its trace in memory; every batch starts with an empty one.
            norv_sim_tee_trace_clear();
        }
    }
    norv_secvid_close_session(session);

    FILE *json = options.out != nullptr ? fopen(options.out, "w") : nullptr;
    if (options.out != nullptr && json == nullptr)
        die("cannot write the output file");
    if (json != nullptr)
        fprintf(json, "{\n  \"rounds\": %u,\n  \"pairs\": [", options.rounds);
    printf("%u rounds, each variant once per round in shuffled order; ratio = median of per-round ratios\n",
           options.rounds);
    for (size_t p = 0; p < pairs.size(); ++p) {
        const size_t m = index(pairs[p].measured), b = index(pairs[p].baseline);
        std::vector<double> ratios;
        for (unsigned r = 0; r < options.rounds; ++r)
            ratios.push_back(ns[m][r] / ns[b][r]);
        const double ratio = median(ratios);
        const double mNs = median(ns[m]), bNs = median(ns[b]);
        printf("%-90s %10s %10s %7.3fx  %s\n", pairs[p].figure.c_str(), fmtTime(mNs).c_str(), fmtTime(bNs).c_str(),
               ratio, pairs[p].target);
        if (json != nullptr)
            fprintf(json,
                    "%s\n    {\"figure\": \"%s\", \"measured\": \"%s\", \"measured_ns\": %.1f, \"baseline\": \"%s\", "
                    "\"baseline_ns\": %.1f, \"ratio\": %.4f, \"target\": \"%s\"}",
                    p ? "," : "", pairs[p].figure.c_str(), pairs[p].measured.c_str(), mNs, pairs[p].baseline.c_str(),
                    bNs, ratio, pairs[p].target);
    }
    if (json != nullptr) {
        fprintf(json, "\n  ]\n}\n");
        fclose(json);
    }
    return 0;
}
