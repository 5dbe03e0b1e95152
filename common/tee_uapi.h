/* SPDX-License-Identifier: BSD-2-Clause */
// The TEE subsystem's uAPI (Linux include/uapi/linux/tee.h) as OP-TEE's
// client library uses it, written out here: the build machine's kernel
// headers may be missing, and Debian 12's lack TEE_IOC_SHM_REGISTER_FD. The
// simulated TEE driver and its tests take it from here.
#ifndef NORV_COMMON_TEE_UAPI_H
#define NORV_COMMON_TEE_UAPI_H

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

namespace norv {

constexpr unsigned kTeeIocMagic = 0xa4;
constexpr unsigned kTeeIocBase = 0;
// Largest argument record (with its parameters) that OPEN_SESSION and INVOKE take.
constexpr size_t kTeeMaxArgSize = 4096;  // TEE_MAX_ARG_SIZE

constexpr uint32_t kTeeImplIdOptee = 1;
constexpr uint32_t kTeeOpteeCapTz = 1u << 0;

// gen_caps of struct tee_ioctl_version_data.
constexpr uint32_t kTeeGenCapGp = 1u << 0;
constexpr uint32_t kTeeGenCapPrivileged = 1u << 1;
constexpr uint32_t kTeeGenCapRegMem = 1u << 2;     // SHM_REGISTER of the caller's own memory
constexpr uint32_t kTeeGenCapMemrefNull = 1u << 3;  // a memref may name no shm (kTeeMemrefNull)

// Shared memory id of a memref that passes a NULL buffer.
constexpr uint64_t kTeeMemrefNull = ~uint64_t{0};

// Parameter attributes (tee_ioctl_param.attr).
constexpr uint64_t kTeeParamAttrNone = 0;
constexpr uint64_t kTeeParamAttrValueInput = 1;
constexpr uint64_t kTeeParamAttrValueOutput = 2;
constexpr uint64_t kTeeParamAttrValueInout = 3;
constexpr uint64_t kTeeParamAttrMemrefInput = 5;
constexpr uint64_t kTeeParamAttrMemrefOutput = 6;
constexpr uint64_t kTeeParamAttrMemrefInout = 7;
// Types the TEE core takes and OP-TEE's driver refuses.
constexpr uint64_t kTeeParamAttrUbufInput = 8;
constexpr uint64_t kTeeParamAttrUbufInout = 10;
constexpr uint64_t kTeeParamAttrObjrefInput = 11;
constexpr uint64_t kTeeParamAttrObjrefInout = 13;
constexpr uint64_t kTeeParamAttrTypeMask = 0xff;
constexpr uint64_t kTeeParamAttrMeta = 0x100;
constexpr uint64_t kTeeParamAttrMask = kTeeParamAttrTypeMask | kTeeParamAttrMeta;

constexpr bool tee_param_is_memref(uint64_t type) {
    return type >= kTeeParamAttrMemrefInput && type <= kTeeParamAttrMemrefInout;
}
// The TEE writes the parameter back: an output or in/out value or memref.
constexpr bool tee_param_is_output(uint64_t type) {
    return type == kTeeParamAttrValueOutput || type == kTeeParamAttrValueInout ||
           type == kTeeParamAttrMemrefOutput || type == kTeeParamAttrMemrefInout;
}

constexpr uint32_t kTeeLoginPublic = 0;
constexpr uint32_t kTeeLoginUser = 1;
constexpr uint32_t kTeeLoginGroup = 2;  // the group id in the first bytes of clnt_uuid
constexpr uint32_t kTeeLoginApplication = 4;
// Login methods of the kernel's own clients: OPEN_SESSION from user space
// that names one is refused with EPERM.
constexpr uint32_t kTeeLoginReeKernelMin = 0x80000000u;
constexpr uint32_t kTeeLoginReeKernelMax = 0xBFFFFFFFu;
constexpr size_t kTeeUuidLen = 16;

struct TeeVersionData {
    uint32_t impl_id;
    uint32_t impl_caps;
    uint32_t gen_caps;
};

struct TeeShmAllocData {
    uint64_t size;  // in: bytes; out: the shm's size
    uint32_t flags; // in: 0
    int32_t id;     // out
};

struct TeeShmRegisterData {
    uint64_t addr;    // in: the caller's memory
    uint64_t length;  // in; out: the shm's size
    uint32_t flags;   // in: 0
    int32_t id;       // out
};

struct alignas(8) TeeShmRegisterFdData {
    int64_t fd;      // in: a DMA-BUF descriptor
    uint64_t size;   // out: the buffer's size
    uint32_t flags;  // in: 0
    int32_t id;      // out
};

// OPEN_SESSION and INVOKE take this: the address and length of an argument
// record followed by num_params TeeParam.
struct TeeBufData {
    uint64_t buf_ptr;
    uint64_t buf_len;
};

// A value parameter uses a, b, c; a memref: a = offset into the shm,
// b = size, c = the shm id (or kTeeMemrefNull).
struct TeeParam {
    uint64_t attr;
    uint64_t a;
    uint64_t b;
    uint64_t c;
};

struct TeeOpenSessionArg {
    uint8_t uuid[kTeeUuidLen];       // big-endian fields of the TA's UUID
    uint8_t clnt_uuid[kTeeUuidLen];
    uint32_t clnt_login;
    uint32_t cancel_id;
    uint32_t session;     // out
    uint32_t ret;         // out: TEEC result
    uint32_t ret_origin;  // out
    uint32_t num_params;
    // TeeParam params[num_params] follow
};

struct TeeInvokeArg {
    uint32_t func;
    uint32_t session;
    uint32_t cancel_id;
    uint32_t ret;         // out
    uint32_t ret_origin;  // out
    uint32_t num_params;
    // TeeParam params[num_params] follow
};

struct TeeCancelArg {
    uint32_t cancel_id;
    uint32_t session;
};

struct TeeCloseSessionArg {
    uint32_t session;
};

static_assert(sizeof(TeeVersionData) == 12, "tee_ioctl_version_data");
static_assert(sizeof(TeeShmAllocData) == 16, "tee_ioctl_shm_alloc_data");
static_assert(sizeof(TeeShmRegisterData) == 24, "tee_ioctl_shm_register_data");
static_assert(sizeof(TeeShmRegisterFdData) == 24 && offsetof(TeeShmRegisterFdData, flags) == 16 &&
                  offsetof(TeeShmRegisterFdData, id) == 20,
              "tee_ioctl_shm_register_fd_data");
static_assert(sizeof(TeeBufData) == 16, "tee_ioctl_buf_data");
static_assert(sizeof(TeeParam) == 32, "tee_ioctl_param");
static_assert(sizeof(TeeOpenSessionArg) == 56 && offsetof(TeeOpenSessionArg, clnt_login) == 32 &&
                  offsetof(TeeOpenSessionArg, num_params) == 52,
              "tee_ioctl_open_session_arg");
static_assert(sizeof(TeeInvokeArg) == 24, "tee_ioctl_invoke_arg");

constexpr unsigned long kTeeIocVersion = _IOR(kTeeIocMagic, kTeeIocBase + 0, TeeVersionData);
constexpr unsigned long kTeeIocShmAlloc = _IOWR(kTeeIocMagic, kTeeIocBase + 1, TeeShmAllocData);
constexpr unsigned long kTeeIocOpenSession = _IOR(kTeeIocMagic, kTeeIocBase + 2, TeeBufData);
constexpr unsigned long kTeeIocInvoke = _IOR(kTeeIocMagic, kTeeIocBase + 3, TeeBufData);
constexpr unsigned long kTeeIocCancel = _IOR(kTeeIocMagic, kTeeIocBase + 4, TeeCancelArg);
constexpr unsigned long kTeeIocCloseSession = _IOR(kTeeIocMagic, kTeeIocBase + 5, TeeCloseSessionArg);
// Returns a new descriptor of the registration.
constexpr unsigned long kTeeIocShmRegisterFd = _IOWR(kTeeIocMagic, kTeeIocBase + 8, TeeShmRegisterFdData);
// Returns a new descriptor of the registration.
constexpr unsigned long kTeeIocShmRegister = _IOWR(kTeeIocMagic, kTeeIocBase + 9, TeeShmRegisterData);

static_assert(kTeeIocVersion == 0x800ca400ul && kTeeIocShmAlloc == 0xc010a401ul &&
                  kTeeIocOpenSession == 0x8010a402ul && kTeeIocInvoke == 0x8010a403ul &&
                  kTeeIocCancel == 0x8008a404ul && kTeeIocCloseSession == 0x8004a405ul &&
                  kTeeIocShmRegisterFd == 0xc018a408ul && kTeeIocShmRegister == 0xc018a409ul,
              "TEE ioctl request numbers");

}  // namespace norv

#endif  // NORV_COMMON_TEE_UAPI_H
