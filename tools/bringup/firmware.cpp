// load-fw: the firmware load that the daemon does for the driver's TYPE=firmware request.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace bringup {

namespace {

constexpr const char kFirmwareHeap[] = "/dev/dma_heap/vpu_private";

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
        return fail(kExitFailed, "load-fw", "cannot open a session with the secure video trusted application");
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_LOAD_FW, &desc) != 0)
        return fail(kExitFailed, "load-fw", "loading firmware %s failed", name.c_str());
    printf("fd=%d l2pages=0x%" PRIx64 " major=%" PRIu32 " minor=%" PRIu32 "\n", static_cast<int>(desc.fd),
           desc.l2pages, desc.major, desc.minor);
    return kExitOk;
}

}  // namespace bringup
