// load-fw: the firmware load that the daemon does for the driver's TYPE=firmware request.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "library_log.h"
#include "tee_result.h"

namespace bringup {

namespace {

constexpr const char kFirmwareHeap[] = "/dev/dma_heap/vpu_private";
// The largest image that the library reads: 1 MiB.
constexpr uint64_t kMaxImageSize = 1024 * 1024;

// The rest of the library's line that starts with `text`, or "".
std::string loggedAfter(const std::string &log, const std::string &text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return "";
    const size_t from = at + text.size();
    return log.substr(from, log.find('\n', from) - from);
}

// Why a load failed, as far as the library's lines, the image file and the TEE's answer tell.
std::string loadFailure(const std::string &name, const std::string &log)
{
    if (!loggedAfter(log, "Refusing firmware path outside /lib/firmware: ").empty())
        return "the name " + name + " leads outside /lib/firmware (a '..' component)";
    // The file that the library opened (below /lib/firmware, a ".enc" suffix dropped).
    const std::string path = loggedAfter(log, "Loading secure firmware: ");
    if (path.empty())
        return "loading firmware " + name + " failed (see the library's lines above)";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "no such file in /lib/firmware: " + path + " (install the image there; the name is relative to "
                   "/lib/firmware and a .enc suffix is dropped)";
        return "cannot read " + path + ": " + strerror(errno);
    }
    if (!loggedAfter(log, "Invalid firmware size ").empty())
        return path + " has " + std::to_string(st.st_size) + " bytes; a firmware image has 1 to " +
               std::to_string(kMaxImageSize);
    const TeeAnswer answer = lastTeeAnswer(log);
    if (answer.call == TeeAnswer::kNone)
        return "loading " + path + " failed (see the library's lines above)";
    std::string text = "loading " + path + " failed: " + describe(answer);
    if (answer.is(TEEC_ERROR_BAD_FORMAT, TEEC_ORIGIN_TRUSTED_APP))
        text += ": the trusted application does not take this image (not a secure firmware image, or made with "
                "another key)";
    return text;
}

}  // namespace

int runLoadFw(const Args &args)
{
    const std::string &name = args.positional[0];
    norv_secvid_fw_desc desc;
    memset(&desc, 0, sizeof(desc));
    // The descriptor holds 63 characters and a NUL; a longer name would be cut to another file's name.
    if (name.empty() || name.size() >= sizeof(desc.name))
        return fail(kExitUsage, "load-fw", "the firmware name must have 1 to %zu characters", sizeof(desc.name) - 1);
    long long cores = 1;
    if (const std::string *value = args.option("--cores")) {
        if (!parseInt(*value, 1, INT32_MAX, &cores))
            return fail(kExitUsage, "load-fw", "--cores takes a positive number, not '%s'", value->c_str());
    }
    memcpy(desc.name, name.data(), name.size());
    desc.num_cores = static_cast<int32_t>(cores);
    desc.size = NORV_SECVID_FW_BUFFER_SIZE;

    UniqueFd buffer(norv_dma_malloc_buffer(kFirmwareHeap, desc.size));
    if (!buffer.valid())
        return fail(kExitFailed, "load-fw", "cannot allocate %" PRIu64 " bytes from %s: %s", desc.size, kFirmwareHeap,
                    strerror(errno));
    desc.fd = buffer.get();

    Session session;
    if (!session.valid())
        return fail(kExitFailed, "load-fw", "%s", session.failure().c_str());
    LibraryLog log;
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_LOAD_FW, &desc) != 0)
        return fail(kExitFailed, "load-fw", "%s", loadFailure(name, log.end()).c_str());
    log.end();
    printf("fd=%d l2pages=0x%" PRIx64 " major=%" PRIu32 " minor=%" PRIu32 "\n", static_cast<int>(desc.fd),
           desc.l2pages, desc.major, desc.minor);
    return kExitOk;
}

}  // namespace bringup
