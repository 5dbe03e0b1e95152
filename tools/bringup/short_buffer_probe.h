/*
 * The output size that the trusted application asks for when it refuses a
 * decrypt with TEEC_ERROR_SHORT_BUFFER. The library reports only that the
 * command failed; the size travels back in the output reference, so the
 * same decrypt is sent once more through the library's TEE call layer, on
 * a session of its own, and the answered size is read from there. Its log
 * lines are dropped: they repeat what the user has just seen.
 */
#ifndef NORV_SECVID_TOOL_SHORT_BUFFER_PROBE_H
#define NORV_SECVID_TOOL_SHORT_BUFFER_PROBE_H

#include <cstddef>
#include <cstdint>

namespace bringup {

/* The size asked for, or 0 when the trusted application does not refuse with SHORT_BUFFER again. */
uint64_t decryptOutputNeeded(int inFd, size_t inLength, int outFd, size_t outSize);

}  // namespace bringup

#endif
