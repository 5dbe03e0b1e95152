// SPDX-License-Identifier: BSD-2-Clause
// decrypt: an encrypted bitstream file into a protected buffer, optionally dumped back out.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "files.h"
#include "heaps.h"
#include "tee_result.h"

namespace bringup {

namespace {

// The trusted application's input: a 16-byte IV (the first AES-CTR counter block), then the ciphertext.
constexpr uint64_t kIvBytes = 16;

// Why the decrypt failed, with the remedy where the TEE's answer gives one.
std::string decryptFailure(const norv_secvid_result &answer, const std::string &inPath, const std::string &heap,
                           const norv_secvid_bitstream_req &req)
{
    const std::string what = "decrypting " + inPath + " into a buffer from " + heap + " failed";
    if (answer.call == NORV_SECVID_CALL_NONE)
        return what + " before the TEE was asked (see the library's lines above)";
    if (answer.call == NORV_SECVID_CALL_REGISTER)
        return what + ": " + describe(answer) + ": " + kRegisterRemedy;
    if (answered(answer, TEEC_ERROR_SECURITY, TEEC_ORIGIN_TRUSTED_APP))
        return "heap " + heap + " is not protected: " + describe(answer) +
               "; decrypt into a protected heap such as vpu_protected or media_protected";
    if (answered(answer, TEEC_ERROR_SHORT_BUFFER, TEEC_ORIGIN_TRUSTED_APP)) {
        const std::string text = "the output buffer of " + std::to_string(req.out_size) + " bytes is too small: " +
                                 describe(answer);
        if (answer.needed == 0)
            return text + "; give a larger <out-size>";
        return text + ", which asks for " + std::to_string(answer.needed) + " bytes; give an <out-size> of at least " +
               std::to_string(answer.needed);
    }
    if (answered(answer, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_TRUSTED_APP))
        return what + ": " + describe(answer) + ": the trusted application takes a " + std::to_string(kIvBytes) +
               "-byte IV followed by the AES-CTR ciphertext";
    return what + ": " + describe(answer);
}

}  // namespace

int runDecrypt(const Args &args)
{
    const std::string &inPath = args.positional[0];
    const std::string heap = heapPath(args.positional[1]);
    uint64_t outSize = 0;
    if (!parseSize(args.positional[2], &outSize) || outSize == 0 || outSize > SIZE_MAX)
        return fail(kExitUsage, "decrypt", "'%s' is not a buffer size in bytes (1 or more)",
                    args.positional[2].c_str());
    const std::string *dumpPath = args.option("--dump");

    // The input first: it costs no heap memory and no TEE session.
    std::string error;
    uint64_t inLength = 0;
    UniqueFd input(copyToMemoryFile(inPath, &inLength, &error));
    if (!input.valid())
        return fail(kExitFailed, "decrypt", "%s", error.c_str());
    if (inLength < kIvBytes)
        return fail(kExitFailed, "decrypt",
                    "%s has %" PRIu64 " bytes: the trusted application takes a %" PRIu64
                    "-byte IV followed by the AES-CTR ciphertext (make it with the content key, e.g. openssl enc "
                    "-aes-128-ctr, and put the IV in front)",
                    inPath.c_str(), inLength, kIvBytes);

    UniqueFd output(norv_dma_malloc_buffer(heap.c_str(), static_cast<size_t>(outSize)));
    if (!output.valid())
        return fail(kExitFailed, "decrypt", "%s", heapFailure(heap, outSize, errno).text().c_str());

    Session session;
    if (!session.valid())
        return fail(kExitFailed, "decrypt", "%s", session.failure().c_str());
    norv_secvid_bitstream_req req;
    memset(&req, 0, sizeof(req));
    req.in_fd = input.get();
    req.in_len = static_cast<size_t>(inLength);
    req.out_fd = output.get();
    req.out_size = static_cast<size_t>(outSize);
    if (norv_secvid_send_command(session.get(), NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req) != 0)
        return fail(kExitFailed, "decrypt", "%s", decryptFailure(session.lastResult(), inPath, heap, req).c_str());
    printf("out_len=%" PRIu64 "\n", req.out_len);

    // The buffer ends with this process, so its dump has to happen in the same session.
    if (dumpPath != nullptr)
        return dumpToFile("decrypt", session, output.get(), req.out_len, *dumpPath);
    return kExitOk;
}

}  // namespace bringup
