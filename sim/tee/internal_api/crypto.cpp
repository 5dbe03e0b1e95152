// SPDX-License-Identifier: BSD-2-Clause
// Transient objects and cryptographic operations of the TEE Internal Core
// API that the trusted application uses, on libcrypto: AES-CTR (128, 192,
// 256-bit keys) and HMAC-SHA256. Misuse that GlobalPlatform answers with a
// panic (no key, an operation not initialised, the wrong key type) panics.
#include <tee_internal_api.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instance.h"

using norv_sim_tee::internal_api::Instance;

// A key container behind TEE_ObjectHandle. It is created empty, filled once by
// TEE_PopulateTransientObject and then only read, when TEE_SetOperationKey copies the key out.
struct norv_sim_tee_object {
    uint32_t type = 0;
    // In bits, while key.size() is in bytes, so comparisons multiply by 8.
    uint32_t max_bits = 0;
    // Kept apart from key.empty(), because an HMAC object may be populated with a key of zero
    // length.
    bool populated = false;
    std::vector<uint8_t> key;
    // Wipes the key while the vector still owns its storage; the member's own destructor frees it
    // afterwards.
    ~norv_sim_tee_object() { OPENSSL_cleanse(key.data(), key.size()); }
};

// State of one cipher or MAC operation. The algorithm decides which of the two contexts is used;
// that one is created at the first init and reused by later ones, the other stays null.
struct norv_sim_tee_operation {
    uint32_t algorithm = 0;
    uint32_t mode = 0;
    uint32_t max_bits = 0;
    // The operation's own copy, so the key object may be freed once TEE_SetOperationKey has
    // returned.
    std::vector<uint8_t> key;
    bool active = false;  // initialised and not yet finished
    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC_CTX *mac = nullptr;
    // Both free functions accept null, which covers an operation that was never initialised.
    ~norv_sim_tee_operation() {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(mac);
        OPENSSL_cleanse(key.data(), key.size());
    }
};

namespace {

constexpr size_t kAesBlock = 16;
constexpr size_t kSha256Size = 32;

// Without a current instance there is no trusted application to panic, so the whole process
// aborts.
Instance &instance() {
    Instance *i = Instance::current();
    if (i == nullptr) std::abort();
    return *i;
}

// The handle must be one of the instance's, else the TA panics.
template <typename T>
T *checked(T *handle) {
    // Ownership is tested on the pointer value before anything reads through it. Callers
    // dereference the result at once, so they rely on panic() not returning.
    Instance &i = instance();
    if (handle == nullptr || !i.owns_handle(handle)) i.panic(TEE_ERROR_BAD_PARAMETERS);
    return handle;
}

bool aes_key_bits(uint32_t bits) { return bits == 128 || bits == 192 || bits == 256; }

// Takes the key length in bytes. An AES object can only be populated with 16, 24 or 32 bytes, so
// the default case is not reached through a key set by TEE_SetOperationKey.
const EVP_CIPHER *aes_ctr(size_t key_len) {
    switch (key_len) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
    }
}

// CTR keeps no partial state across calls that OpenSSL does not, so each
// update is the stream's next bytes; EVP counts lengths in int.
bool ctr_update(EVP_CIPHER_CTX *ctx, const uint8_t *src, size_t len, uint8_t *dst) {
    // The largest multiple of 16 that fits an int, 2147483632. A source of 3 GiB (3221225472
    // bytes) therefore goes through as 2147483632 and then 1073741840 bytes.
    constexpr size_t kChunk = static_cast<size_t>(INT_MAX) & ~(kAesBlock - 1);
    size_t done = 0;
    while (done < len) {
        const size_t n = len - done < kChunk ? len - done : kChunk;
        int outl = 0;
        // CTR gives out as many bytes as it takes in, so a different count is treated as a
        // failure.
        if (EVP_CipherUpdate(ctx, dst + done, &outl, src + done, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(outl) != n)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

extern "C" TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                                  TEE_ObjectHandle *object) {
    Instance &i = instance();
    // A null result pointer is a panic, not an error code. The handle is nulled before the other
    // checks, so each error return leaves the caller with TEE_HANDLE_NULL.
    if (object == nullptr) i.panic(TEE_ERROR_BAD_PARAMETERS);
    *object = TEE_HANDLE_NULL;
    // AES takes exactly 128, 192 or 256 bits; HMAC takes whole bytes from 192 to 1024 bits, so 200
    // passes while 128 and 196 are refused.
    const bool ok = (objectType == TEE_TYPE_AES && aes_key_bits(maxObjectSize)) ||
                    (objectType == TEE_TYPE_HMAC_SHA256 && maxObjectSize >= 192 && maxObjectSize <= 1024 &&
                     maxObjectSize % 8 == 0);
    if (!ok) return TEE_ERROR_NOT_SUPPORTED;
    // The nothrow form turns exhausted memory into a result code instead of an exception leaving a
    // C entry point.
    norv_sim_tee_object *o = new (std::nothrow) norv_sim_tee_object;
    if (o == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
    o->type = objectType;
    o->max_bits = maxObjectSize;
    *object = i.adopt(o);
    return TEE_SUCCESS;
}

extern "C" void TEE_FreeTransientObject(TEE_ObjectHandle object) {
    if (object == TEE_HANDLE_NULL) return;
    // checked() panics on a handle that the instance does not own, so a refusal by drop() after
    // that means the bookkeeping is inconsistent, and the process aborts.
    if (!instance().drop(checked(object))) std::abort();
}

// Stores the pointer without copying, so the buffer must stay valid until
// TEE_PopulateTransientObject has read it. The const_cast is needed because the attribute's field
// is not const.
extern "C" void TEE_InitRefAttribute(TEE_Attribute *attr, uint32_t attributeID, const void *buffer, size_t length) {
    if (attr == nullptr) instance().panic(TEE_ERROR_BAD_PARAMETERS);
    attr->attributeID = attributeID;
    attr->content.ref.buffer = const_cast<void *>(buffer);
    attr->content.ref.length = length;
}

extern "C" TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute *attrs,
                                                  uint32_t attrCount) {
    Instance &i = instance();
    norv_sim_tee_object *o = checked(object);
    // Exactly one secret-value attribute is accepted, and only once per object; anything else is
    // misuse and panics.
    if (o->populated || attrCount != 1 || attrs == nullptr || attrs[0].attributeID != TEE_ATTR_SECRET_VALUE ||
        (attrs[0].content.ref.buffer == nullptr && attrs[0].content.ref.length != 0))
        i.panic(TEE_ERROR_BAD_PARAMETERS);
    const size_t len = attrs[0].content.ref.length;
    // A shorter key than the object's maximum is fine: 16 bytes fit a 256-bit AES object. 20 bytes
    // (160 bits) fit as well but are no AES key size, so they are refused.
    const bool fits = len * 8 <= o->max_bits && (o->type != TEE_TYPE_AES || aes_key_bits(len * 8));
    // A key of the wrong size is an ordinary error: the object stays unpopulated and can be tried
    // again.
    if (!fits) return TEE_ERROR_BAD_PARAMETERS;
    const uint8_t *k = static_cast<const uint8_t *>(attrs[0].content.ref.buffer);
    o->key.assign(k, k + len);
    o->populated = true;
    return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_AllocateOperation(TEE_OperationHandle *operation, uint32_t algorithm, uint32_t mode,
                                            uint32_t maxKeySize) {
    Instance &i = instance();
    if (operation == nullptr) i.panic(TEE_ERROR_BAD_PARAMETERS);
    *operation = TEE_HANDLE_NULL;
    // The mode must suit the algorithm: AES-CTR only encrypts or decrypts, HMAC only computes a
    // MAC. The size limits are those of TEE_AllocateTransientObject.
    const bool ok = (algorithm == TEE_ALG_AES_CTR && (mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_DECRYPT) &&
                     aes_key_bits(maxKeySize)) ||
                    (algorithm == TEE_ALG_HMAC_SHA256 && mode == TEE_MODE_MAC && maxKeySize >= 192 &&
                     maxKeySize <= 1024 && maxKeySize % 8 == 0);
    if (!ok) return TEE_ERROR_NOT_SUPPORTED;
    norv_sim_tee_operation *op = new (std::nothrow) norv_sim_tee_operation;
    if (op == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
    op->algorithm = algorithm;
    op->mode = mode;
    op->max_bits = maxKeySize;
    *operation = i.adopt(op);
    return TEE_SUCCESS;
}

// Follows TEE_FreeTransientObject: null is ignored and a foreign handle panics. Dropping an
// operation that is still active is allowed.
extern "C" void TEE_FreeOperation(TEE_OperationHandle operation) {
    if (operation == TEE_HANDLE_NULL) return;
    if (!instance().drop(checked(operation))) std::abort();
}

extern "C" TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
    Instance &i = instance();
    norv_sim_tee_operation *op = checked(operation);
    // The key cannot change in mid-stream; the running cipher or MAC must be finished first.
    if (op->active) i.panic(TEE_ERROR_BAD_STATE);
    // A null key object takes the key away, after which the init functions panic until another is
    // set.
    if (key == TEE_HANDLE_NULL) {
        op->key.clear();
        return TEE_SUCCESS;
    }
    norv_sim_tee_object *o = checked(key);
    const uint32_t want = op->algorithm == TEE_ALG_AES_CTR ? TEE_TYPE_AES : TEE_TYPE_HMAC_SHA256;
    // The object's own maximum may be larger than the operation's, so the actual key length is
    // what counts: a 256-bit key panics on an operation allocated for 128 bits.
    if (!o->populated || o->type != want || o->key.size() * 8 > op->max_bits) i.panic(TEE_ERROR_BAD_PARAMETERS);
    op->key = o->key;
    return TEE_SUCCESS;
}

extern "C" void TEE_CipherInit(TEE_OperationHandle operation, const void *IV, size_t IVLen) {
    Instance &i = instance();
    norv_sim_tee_operation *op = checked(operation);
    // The IV is the whole initial counter block, so its length must be exactly 16 bytes.
    if (op->algorithm != TEE_ALG_AES_CTR || op->key.empty() || IV == nullptr || IVLen != kAesBlock)
        i.panic(TEE_ERROR_BAD_PARAMETERS);
    // A later init reuses the context, and as active is not tested here, it may also restart a
    // running stream with a new IV.
    if (op->cipher == nullptr) op->cipher = EVP_CIPHER_CTX_new();
    // CTR encrypts and decrypts alike.
    if (op->cipher == nullptr || EVP_CipherInit_ex(op->cipher, aes_ctr(op->key.size()), nullptr, op->key.data(),
                                                   static_cast<const uint8_t *>(IV), 1) != 1)
        i.panic(TEE_ERROR_GENERIC);
    op->active = true;
}

// Successive calls continue one keystream, so data may be split at any byte boundary.
extern "C" TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void *srcData, size_t srcLen,
                                       void *destData, size_t *destLen) {
    Instance &i = instance();
    norv_sim_tee_operation *op = checked(operation);
    if (!op->active || op->cipher == nullptr || destLen == nullptr || (srcData == nullptr && srcLen != 0))
        i.panic(TEE_ERROR_BAD_PARAMETERS);
    // Nothing is consumed when the output is too small: with srcLen 100 and *destLen 64, *destLen
    // becomes 100 and the same call can be repeated with a larger buffer.
    if (*destLen < srcLen) {
        *destLen = srcLen;
        return TEE_ERROR_SHORT_BUFFER;
    }
    // With no input the destination may be null, and the cipher is not touched.
    if (srcLen != 0 && (destData == nullptr || !ctr_update(op->cipher, static_cast<const uint8_t *>(srcData), srcLen,
                                                           static_cast<uint8_t *>(destData))))
        i.panic(TEE_ERROR_GENERIC);
    *destLen = srcLen;
    return TEE_SUCCESS;
}

extern "C" TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void *srcData, size_t srcLen,
                                        void *destData, size_t *destLen) {
    // CTR has no final block, so finishing is one more update. That call has also validated the
    // handle, which is why it is used directly below.
    const TEE_Result r = TEE_CipherUpdate(operation, srcData, srcLen, destData, destLen);
    // After a short buffer the operation stays active, so the caller can retry the final call.
    if (r == TEE_SUCCESS) operation->active = false;
    return r;
}

extern "C" void TEE_MACInit(TEE_OperationHandle operation, const void *IV, size_t IVLen) {
    Instance &i = instance();
    norv_sim_tee_operation *op = checked(operation);
    (void)IV;  // HMAC takes none
    (void)IVLen;
    if (op->algorithm != TEE_ALG_HMAC_SHA256 || op->key.empty()) i.panic(TEE_ERROR_BAD_PARAMETERS);
    if (op->mac == nullptr) {
        // The context holds its own reference to the fetched algorithm, so this one is released at
        // once; EVP_MAC_free accepts null if the fetch failed.
        EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        op->mac = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
        EVP_MAC_free(hmac);
    }
    // A writable array, because the parameter constructor takes a char pointer; the size 0 passed
    // with it makes OpenSSL measure the string.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // Passing the key again restarts the MAC, so data from an unfinished earlier run is discarded.
    if (op->mac == nullptr || EVP_MAC_init(op->mac, op->key.data(), op->key.size(), params) != 1)
        i.panic(TEE_ERROR_GENERIC);
    op->active = true;
}

extern "C" void TEE_MACUpdate(TEE_OperationHandle operation, const void *chunk, size_t chunkSize) {
    Instance &i = instance();
    norv_sim_tee_operation *op = checked(operation);
    // A cipher operation can be active too, but its mac is null, so it is caught here.
    if (!op->active || op->mac == nullptr || (chunk == nullptr && chunkSize != 0)) i.panic(TEE_ERROR_BAD_PARAMETERS);
    if (chunkSize != 0 && EVP_MAC_update(op->mac, static_cast<const uint8_t *>(chunk), chunkSize) != 1)
        i.panic(TEE_ERROR_GENERIC);
}

extern "C" TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void *message, size_t messageLen,
                                          const void *mac, size_t macLen) {
    Instance &i = instance();
    // The last chunk goes through the normal update, which also checks the handle and that the
    // operation is active. It may be empty.
    TEE_MACUpdate(operation, message, messageLen);
    norv_sim_tee_operation *op = operation;
    uint8_t computed[kSha256Size];
    size_t n = 0;
    if (EVP_MAC_final(op->mac, computed, &n, sizeof computed) != 1 || n != kSha256Size) i.panic(TEE_ERROR_GENERIC);
    op->active = false;
    // A null expected MAC is tolerated only with length 0, and then ends as a mismatch.
    if (mac == nullptr && macLen != 0) i.panic(TEE_ERROR_BAD_PARAMETERS);
    // The length is compared first, so a shorter MAC is never read past its end. CRYPTO_memcmp
    // takes the same time wherever the first difference lies.
    const bool same = macLen == kSha256Size && CRYPTO_memcmp(computed, mac, kSha256Size) == 0;
    OPENSSL_cleanse(computed, sizeof computed);
    return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}
