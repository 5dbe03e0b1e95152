#include "short_buffer_probe.h"

#include <sys/mman.h>

#include <cstring>

#include "library_log.h"
#include "norv_secvid_ca.h"

namespace bringup {

namespace {

// The secure video trusted application.
constexpr TEEC_UUID kTaUuid = {0xce3961c8, 0x1500, 0x4ab9, {0xa2, 0xb0, 0xd7, 0x44, 0x0c, 0x83, 0x81, 0x6a}};

struct TeeContext {
    TEEC_Context context{};
    bool open = false;
    ~TeeContext()
    {
        if (open)
            norv_secvid_ca_finalize(&context);
    }
};

struct TeeSession {
    TEEC_Session session{};
    bool open = false;
    ~TeeSession()
    {
        if (open)
            norv_secvid_ca_close_session(&session);
    }
};

struct Registration {
    TEEC_SharedMemory shm{};
    bool registered = false;
    ~Registration()
    {
        if (registered)
            TEEC_ReleaseSharedMemory(&shm);
    }
};

struct Mapping {
    void *address = MAP_FAILED;
    size_t length = 0;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            munmap(address, length);
    }
};

}  // namespace

uint64_t decryptOutputNeeded(int inFd, size_t inLength, int outFd, size_t outSize)
{
    LibraryLog log(LibraryLog::kDrop);
    // Declared in the order of need, released in reverse.
    TeeContext context;
    TeeSession session;
    Registration output;
    Mapping input;
    context.open = norv_secvid_ca_initialize(&context.context) == TEEC_SUCCESS;
    if (!context.open)
        return 0;
    session.open = norv_secvid_ca_open_session(&context.context, &session.session, &kTaUuid) == TEEC_SUCCESS;
    if (!session.open)
        return 0;
    output.registered = norv_secvid_ca_register_fd(&context.context, &output.shm, outFd) == TEEC_SUCCESS;
    if (!output.registered)
        return 0;
    input.length = inLength;
    input.address = mmap(nullptr, inLength, PROT_READ | PROT_WRITE, MAP_SHARED, inFd, 0);
    if (input.address == MAP_FAILED)
        return 0;

    // The operation that the library's decrypt sends.
    TEEC_Operation op;
    memset(&op, 0, sizeof(op));
    op.started = 1;
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
    op.params[0].tmpref.buffer = input.address;
    op.params[0].tmpref.size = inLength;
    op.params[1].memref.parent = &output.shm;
    op.params[1].memref.size = outSize;
    op.params[1].memref.offset = 0;
    if (norv_secvid_ca_sendcommand(&session.session, &op, NORV_SECVID_CMD_DECRYPT_BITSTREAM) !=
        TEEC_ERROR_SHORT_BUFFER)
        return 0;
    return op.params[1].memref.size;
}

}  // namespace bringup
