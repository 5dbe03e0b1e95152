// SPDX-License-Identifier: BSD-2-Clause
// load-fw: the firmware load that the daemon does for the driver's TYPE=firmware request.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "firmware_name.h"
#include "heaps.h"
#include "tee_result.h"

namespace bringup {

namespace {

// The file that the library reads for `name` (firmware_name.h).
std::string firmwarePath(const std::string &name)
{
    char path[norv::kFirmwarePathSize];
    norv::firmwarePath(name.c_str(), name.size(), path);
    return path;
}

// What is wrong with the name or the image file, before any buffer or session is had; "" when nothing.
std::string imageProblem(const std::string &name, const std::string &path)
{
    if (norv::firmwarePathLeavesDir(path.c_str()))
        return "the name " + name + " leads outside /lib/firmware (a '..' component); give a name below /lib/firmware";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "no such file in /lib/firmware: " + path +
                   " (install the image there; the name is relative to /lib/firmware and a .enc suffix is dropped)";
        return "cannot read " + path + ": " + strerror(errno);
    }
    if (S_ISDIR(st.st_mode))
        return path + " is a folder, not a firmware image; name the image file inside it";
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file (a FIFO or a device); the library reads only regular image files";
    if (!norv::firmwareImageSizeFits(static_cast<uint64_t>(st.st_size)))
        return path + " has " + std::to_string(st.st_size) + " bytes; a firmware image has 1 to " +
               std::to_string(NORV_SECVID_FW_MAX_IMAGE_SIZE);
    return "";
}

// Why a load that passed the checks above failed, as far as the TEE's answer tells.
std::string loadFailure(const std::string &path, const norv_secvid_result &answer)
{
    const std::string what = "loading " + path + " failed";
    switch (answer.call) {
    case NORV_SECVID_CALL_NONE:
        return what + " before the TEE was asked (see the library's lines above)";
    case NORV_SECVID_CALL_REGISTER:
        return what + ": " + describe(answer) + ": " + kRegisterRemedy;
    default:
        break;
    }
    std::string text = what + ": " + describe(answer);
    if (answered(answer, TEEC_ERROR_BAD_FORMAT, TEEC_ORIGIN_TRUSTED_APP))
        text += ": the trusted application does not take this image (not a secure firmware image, or made with "
                "another key)";
    if (answered(answer, TEEC_ERROR_ACCESS_DENIED, TEEC_ORIGIN_TRUSTED_APP))
        text += ": the trusted application refuses to load firmware, as its bring-up build (CFG_NORV_SECVID_TA_DUMP=y) "
                "does, which dumps secure buffers instead; install its product build to load firmware";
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
    // The name and the file first: they cost no buffer and no session.
    const std::string path = firmwarePath(name);
    const std::string problem = imageProblem(name, path);
    if (!problem.empty())
        return fail(kExitFailed, "load-fw", "%s", problem.c_str());

    memcpy(desc.name, name.data(), name.size());
    desc.num_cores = static_cast<int32_t>(cores);
    desc.size = NORV_SECVID_FW_BUFFER_SIZE;
    UniqueFd buffer(norv_dma_malloc_buffer(NORV_SECVID_HEAP_VPU_PRIVATE, desc.size));
    if (!buffer.valid())
        return fail(kExitFailed, "load-fw", "%s",
                    heapFailure(NORV_SECVID_HEAP_VPU_PRIVATE, desc.size, errno).text().c_str());
    desc.fd = buffer.get();

    Session session;
    if (!session.valid())
        return fail(kExitFailed, "load-fw", "%s", session.failure().c_str());
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_LOAD_FW, &desc) != 0)
        return fail(kExitFailed, "load-fw", "%s", loadFailure(path, session.lastResult()).c_str());
    printf("fd=%d l2pages=0x%" PRIx64 " major=%" PRIu32 " minor=%" PRIu32 "\n", static_cast<int>(desc.fd),
           desc.l2pages, desc.major, desc.minor);
    return kExitOk;
}

}  // namespace bringup
