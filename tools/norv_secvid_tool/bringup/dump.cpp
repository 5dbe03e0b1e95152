// SPDX-License-Identifier: BSD-2-Clause
/*
 * dump: the first bytes of a frame buffer, through the trusted application,
 * into a file. A DMA-BUF lives only as long as a process holds it, so the
 * buffer is taken from the process that holds it (a video client, a test
 * program) with pidfd_getfd, which needs ptrace access to that process: the
 * same user without Yama restrictions, or root.
 */
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands.h"
#include "dma_heap_uapi.h"
#include "files.h"
#include "tee_result.h"

namespace bringup {

namespace {

// Through syscall(): glibc has had wrappers only since 2.36, older board C libraries have none.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdGetfd(int pidfd, int fd)
{
    return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// Why the dump failed, with the remedy where the TEE's answer gives one.
std::string dumpFailure(const norv_secvid_result &answer, uint64_t size)
{
    if (answer.call == NORV_SECVID_CALL_REGISTER)
        return describe(answer) + ": the descriptor is no DMA-BUF that the TEE can take (or " + kRegisterRemedy + ")";
    if (answered(answer, TEEC_ERROR_ACCESS_DENIED, TEEC_ORIGIN_TRUSTED_APP))
        return "the trusted application refuses to dump secure buffers: " + describe(answer) +
               "; a product build of it never dumps them: install its bring-up build (built with "
               "CFG_NORV_SECVID_TA_DUMP=y, which dumps decrypted frames and loads no firmware) to dump a frame";
    const std::string what = "dumping " + std::to_string(size) + " bytes of the buffer failed";
    if (answer.call == NORV_SECVID_CALL_NONE)
        return what + " before the TEE was asked (see the library's lines above)";
    return what + ": " + describe(answer);
}

}  // namespace

int dumpToFile(const char *command, const Session &session, int fd, uint64_t size, const std::string &path)
{
    const uint64_t asked = size;
    // The library refuses anything else before the TEE; say so in the tool's own words.
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) != norv::kDmaBufMagic)
        return fail(kExitFailed, command,
                    "the descriptor is not a DMA-BUF: name a buffer allocated from a DMA-BUF heap (" NORV_SECVID_HEAP_DIR
                    "...)");
    // The trusted application refuses to read past the buffer: ask for no
    // more than it holds (fstat gives a DMA-BUF's size).
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && size > static_cast<uint64_t>(st.st_size))
        size = static_cast<uint64_t>(st.st_size);
    if (size > SIZE_MAX)
        return fail(kExitUsage, command, "%" PRIu64 " bytes do not fit this machine's memory", size);
    std::string error;
    if (size == 0) {
        // Nothing to ask the trusted application for (an empty decrypt result).
        if (!writeFile(path, nullptr, 0, &error))
            return fail(kExitFailed, command, "%s", error.c_str());
        printf("dumped=0 file=%s\n", path.c_str());
        return kExitOk;
    }
    // Uninitialised: the trusted application writes what it produces.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!data)
        return fail(kExitFailed, command, "cannot allocate %" PRIu64 " bytes of memory for the dump", size);
    uint64_t count = size;
    norv_secvid_dump_req req;
    memset(&req, 0, sizeof(req));
    req.fd = fd;
    req.dst = data.get();
    req.size = &count;
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_DUMP_DATA, &req) != 0)
        return fail(kExitFailed, command, "%s", dumpFailure(session.lastResult(), size).c_str());
    // Said once the TEE took the buffer: of a descriptor it refuses, the size means nothing.
    if (asked != size) {
        fflush(stdout);
        fprintf(stderr, "norv_secvid_tool: %s: size %" PRIu64 " exceeds the buffer (%" PRIu64 " bytes): dumped %" PRIu64
                " bytes\n", command, asked, size, size);
    }
    // The library holds the count to what was asked for.
    if (!writeFile(path, data.get(), static_cast<size_t>(count), &error))
        return fail(kExitFailed, command, "%s", error.c_str());
    printf("dumped=%" PRIu64 " file=%s\n", count, path.c_str());
    return kExitOk;
}

int runDump(const Args &args)
{
    long long pid = 0;
    long long fd = 0;
    uint64_t size = 0;
    if (!parseInt(args.positional[0], 1, INT32_MAX, &pid))
        return fail(kExitUsage, "dump", "'%s' is not a process id", args.positional[0].c_str());
    if (!parseInt(args.positional[1], 0, INT32_MAX, &fd))
        return fail(kExitUsage, "dump", "'%s' is not a descriptor number", args.positional[1].c_str());
    if (!parseSize(args.positional[2], &size) || size == 0)
        return fail(kExitUsage, "dump", "'%s' is not a size in bytes (1 or more)", args.positional[2].c_str());

    UniqueFd pidfd(pidfdOpen(static_cast<pid_t>(pid)));
    if (!pidfd.valid())
        return fail(kExitFailed, "dump", "cannot reach process %lld: %s", pid, strerror(errno));
    UniqueFd buffer(pidfdGetfd(pidfd.get(), static_cast<int>(fd)));
    if (!buffer.valid()) {
        if (errno == EBADF)
            return fail(kExitFailed, "dump", "process %lld has no descriptor %lld", pid, fd);
        return fail(kExitFailed, "dump", "cannot take descriptor %lld of process %lld: %s", fd, pid, strerror(errno));
    }

    Session session;
    if (!session.valid())
        return fail(kExitFailed, "dump", "%s", session.failure().c_str());
    return dumpToFile("dump", session, buffer.get(), size, args.positional[3]);
}

}  // namespace bringup
