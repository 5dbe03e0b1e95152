// SPDX-License-Identifier: BSD-2-Clause
/*
 * libFuzzer target: Uevent::parseEvent on any datagram of 1 to 65,536 bytes.
 * The input lies in a buffer of exactly its size, so AddressSanitizer sees any
 * read at or behind the end of the message. After the parse the record must
 * say only what the message can say: flags and kinds in their ranges, text
 * fields inside the message or null (an empty value that runs up to the
 * message's end points at byte N).
 */
#include "norv_secvid_daemon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxMessage = 65536;  // the monitor's receive buffer

Uevent &record()
{
    // Constructing it decides about a one-byte non-request: nothing to do.
    static char notARequest[] = "x";
    static Uevent event(notARequest, 1);
    return event;
}

bool inside(const char *p, const char *begin, size_t size)
{
    return p == nullptr || (p >= begin && p <= begin + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > kMaxMessage)
        return 0;
    std::unique_ptr<char[]> message(new char[size]);
    memcpy(message.get(), data, size);
    Uevent &event = record();
    event.parseEvent(message.get(), static_cast<int>(size));

    if (event.isAdd != 0 && event.isAdd != 1)
        abort();
    if (event.type < 0 || event.type > 3)
        abort();
    if (!inside(event.devpath, message.get(), size) || !inside(event.firmware, message.get(), size))
        abort();
    // Not an add uevent: the record stays reset.
    if (size < 3 || memcmp(message.get(), "add", 3) != 0) {
        if (event.isAdd != 0 || event.type != 0 || event.value != 0 || event.region != 0 ||
            event.devpath != nullptr || event.firmware != nullptr)
            abort();
    }
    return 0;
}
