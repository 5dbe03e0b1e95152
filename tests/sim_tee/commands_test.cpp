// SPDX-License-Identifier: BSD-2-Clause
// The secure video trusted application's four commands: what each does with
// good parameters, and what it refuses, through OP-TEE's libteec over the
// simulated TEE driver.
#include <openssl/evp.h>

#include <memory>

#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

// Builds input for the trusted application's commands, invokes them and checks the result codes,
// the returned sizes and values, and the bytes that land in the buffers. Firmware images come from
// the simulator's packer and are then damaged one byte at a time; content is encrypted here with
// OpenSSL. LoadFwTest and ContentTest wrap their commands in helpers that fill the operation,
// require the answer to come from the application and hand back its result. Refusal tests also
// look at the destination, which must be untouched.
constexpr uint32_t kLoadFwTypes =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
// In slot order: the encrypted input, the secure buffer that takes the plaintext, and the byte
// count in value a.
constexpr uint32_t kDecryptTypes =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
// In slot order: the secure frame, the ordinary memory it is copied to, and the byte count in
// value a.
constexpr uint32_t kDumpTypes =
    TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);

// Independent of the simulator's own cipher code: IV || AES-128-CTR(content key).
std::vector<uint8_t> encrypt_content(const std::vector<uint8_t> &plain) {
    uint8_t key[16];
    norv_sim_tee_content_key(key);
    std::vector<uint8_t> out(16 + plain.size());
    // The IV runs from 0xF0 to 0xFF. As its last byte is already 0xFF, the counter for the second
    // block carries into the byte before it, so content longer than 16 bytes also exercises the
    // carry.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(0xF0 + i);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, out.data());
    // Counter mode does not pad: the ciphertext is as long as the plaintext and no final call is
    // needed.
    EVP_EncryptUpdate(ctx.get(), out.data() + 16, &n, plain.data(), static_cast<int>(plain.size()));
    return out;
}

// In counter mode encryption and decryption are the same operation, so under_other_key uses this
// for both directions.
std::vector<uint8_t> aes128_ctr(const uint8_t key[16], const uint8_t iv[16], const uint8_t *in, size_t len) {
    std::vector<uint8_t> out(len);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(len));
    return out;
}

// The image with its payload encrypted under a firmware key one bit off,
// as a packer with a damaged key makes it: header and MAC unchanged.
std::vector<uint8_t> under_other_key(std::vector<uint8_t> img) {
    uint8_t key[16];
    norv_sim_tee_firmware_key(key);
    // The IV is at byte 16 of the image and the payload begins at byte 64. Writing the payload
    // back at the end leaves the IV alone and does not move the vector, so this pointer stays
    // valid throughout.
    const uint8_t *iv = img.data() + 16;
    const std::vector<uint8_t> plain = aes128_ctr(key, iv, img.data() + 64, img.size() - 64);
    // Flipping one bit gives a key of the right form that turns the payload into unrelated bytes.
    key[0] ^= 1;
    const std::vector<uint8_t> wrong = aes128_ctr(key, iv, plain.data(), plain.size());
    std::copy(wrong.begin(), wrong.end(), img.begin() + 64);
    return img;
}

std::vector<uint8_t> pack(const std::vector<uint8_t> &plain, uint16_t major, uint16_t minor) {
    std::vector<uint8_t> img(norv_sim_fw_image_size(plain.size()));
    // The image takes the length that the packer returns, so a return of 0 would give an empty
    // image.
    img.resize(norv_sim_fw_pack(plain.data(), plain.size(), major, minor, img.data(), img.size()));
    return img;
}

// Shared with the application byte for byte: 64 for the name, two 4-byte integers, two 8-byte ones
// from offset 72 and two 4-byte ones, 96 in all without padding. The command fills l2pages, major
// and minor and leaves the other fields as the caller set them. Reordering fields or changing
// their widths breaks that agreement.
struct FwDesc {
    char name[64];
    int32_t num_cores;
    int32_t fd;
    uint64_t size;
    uint64_t l2pages;
    uint32_t major;
    uint32_t minor;
};
static_assert(sizeof(FwDesc) == 96, "the descriptor is 96 bytes on the wire");

TEST_F(TaSessionTest, InitVpuHwSucceeds) {
    TEEC_Operation op = zero_op();
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
}

// Each command takes exactly its own parameter types; a reference of the
// other direction is refused too, and so is a temporary one where the
// command takes a partial one: OP-TEE's libteec hands the TEE both as one
// memref kind, so the trusted application refuses it as memory of the
// normal world.
TEST_F(TaSessionTest, EveryCommandChecksItsExactTypes) {
    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kFwBufferSize);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    ASSERT_NE(shm, nullptr);
    // Real memory for the temporary references, so that the library lets them pass and the refusal
    // comes from the application.
    std::vector<uint8_t> scratch(96);
    struct Case {
        uint32_t cmd;
        uint32_t types;
    };
    // The rows leave out all parameters, swap one type for a near relative or fill a slot that
    // should be empty. The last two use command numbers the application does not have and expect
    // the same answer.
    const Case cases[] = {
        {kCmdLoadFw, kNoParams},
        {kCmdLoadFw,
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE)},
        {kCmdLoadFw, TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                      TEEC_VALUE_INPUT)},
        {kCmdDecrypt, kNoParams},
        {kCmdDecrypt,
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE)},
        {kCmdDecrypt,
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_INOUT, TEEC_NONE)},
        {kCmdInitHw, TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE)},
        {kCmdDump, kNoParams},
        {kCmdDump,
         TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE)},
        {kCmdDump,
         TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_INOUT, TEEC_VALUE_OUTPUT, TEEC_NONE)},
        {4, kNoParams},
        {0xFFFFFFFF, kNoParams},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << c.cmd << " types 0x" << std::hex << c.types);
        TEEC_Operation op = zero_op(c.types);
        for (int i = 0; i < 4; ++i) {
            const uint32_t t = TEEC_PARAM_TYPE_GET(c.types, i);
            // Works on the numeric order of the types: the temporary references are adjacent, and
            // from TEEC_MEMREF_WHOLE upwards come the registered ones, partial references
            // included. Value slots keep their zeros.
            if (t >= TEEC_MEMREF_TEMP_INPUT && t <= TEEC_MEMREF_TEMP_INOUT)
                op.params[i].tmpref = {scratch.data(), scratch.size()};
            else if (t >= TEEC_MEMREF_WHOLE)
                op.params[i].memref = {shm, kFwBufferSize, 0};
        }
        uint32_t origin = 0;
        EXPECT_EQ(invoke(c.cmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    }
}

class LoadFwTest : public TaSessionTest {
protected:
    // Sends one image through the load command. desc_size and out_size are the sizes claimed in
    // the operation, not those of the memory behind them, so a test can claim too little without
    // allocating anything different.
    TEEC_Result load(const std::vector<uint8_t> &image, FwDesc *desc, size_t desc_size = 96,
                     size_t out_size = kFwBufferSize) {
        // Registered at the first load and reused afterwards. A test may therefore exchange
        // secure_ before its first load, but not later, when shm_ would still stand for the old
        // buffer.
        if (shm_ == nullptr) shm_ = register_fd(secure_.get());
        TEEC_Operation op = zero_op(kLoadFwTypes);
        // The API's buffer pointer is not const even for an input parameter, hence the cast.
        op.params[0].tmpref = {const_cast<uint8_t *>(image.data()), image.size()};
        op.params[1].memref = {shm_, out_size, 0};
        op.params[2].tmpref = {desc, desc_size};
        uint32_t origin = 0;
        const TEEC_Result r = invoke(kCmdLoadFw, &op, &origin);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
        return r;
    }
    // Sets the caller's fields to recognizable values and leaves l2pages, major and minor at 0, so
    // a test can tell what the command wrote and what it kept.
    static FwDesc fresh_desc() {
        FwDesc d;
        std::memset(&d, 0, sizeof d);
        std::strcpy(d.name, "vpu_fw.bin");
        d.num_cores = 2;
        d.fd = 42;
        d.size = kFwBufferSize;
        return d;
    }

    static constexpr size_t kMaxPayload = 0x100000 - 64;  // a 1 MiB image after its 64-byte header
    Fd secure_ = heap_buffer(NORV_SIM_HEAP_VPU_PRIVATE, kFwBufferSize);
    TEEC_SharedMemory *shm_ = nullptr;
};

TEST_F(LoadFwTest, DecryptsIntoTheBufferAndFillsTheDescriptor) {
    struct Case {
        size_t len;
        uint64_t l2pages;  // 4 KiB pages the firmware occupies
    };
    // The largest payload fills a 1 MiB image.
    for (const Case c : {Case{1, 1}, Case{4096, 1}, Case{4097, 2}, Case{100000, 25}, Case{kMaxPayload, 256}}) {
        SCOPED_TRACE(c.len);
        // The second argument is the low byte of the length: 1, 0, 1, 0xA0 and 0xC0. It changes
        // from one case to the next, although all of them load into the same buffer.
        const std::vector<uint8_t> plain = pattern(c.len, static_cast<uint8_t>(c.len));
        FwDesc desc = fresh_desc();
        // The minor version is the largest 16-bit number, which must arrive in the 32-bit field
        // without sign extension.
        ASSERT_EQ(load(pack(plain, 3, 0xFFFF), &desc), TEEC_SUCCESS);
        EXPECT_EQ(desc.l2pages, c.l2pages);
        EXPECT_EQ(desc.major, 3u);
        EXPECT_EQ(desc.minor, 0xFFFFu);
        EXPECT_STREQ(desc.name, "vpu_fw.bin");
        EXPECT_EQ(desc.num_cores, 2);
        EXPECT_EQ(desc.fd, 42);
        EXPECT_EQ(desc.size, kFwBufferSize);
        EXPECT_EQ(read_dmabuf(secure_.get(), 0, c.len), plain);
    }
}

TEST_F(LoadFwTest, ProtectedBufferIsTakenToo) {
    // Replaced before the first load(), which is what registers the buffer.
    secure_ = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, kFwBufferSize);
    FwDesc desc = fresh_desc();
    EXPECT_EQ(load(pack(pattern(64, 9), 1, 2), &desc), TEEC_SUCCESS);
}

TEST_F(LoadFwTest, RefusesBadImagesAndParameters) {
    const std::vector<uint8_t> good = pack(pattern(5000, 3), 1, 2);
    // Copies the good image and overwrites a single byte, so each case differs from a loadable
    // image in one place.
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> img = good;
        img[at] = v;
        return img;
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> header_only(good.begin(), good.begin() + 63);
    struct Case {
        const char *what;
        std::vector<uint8_t> image;
        size_t desc_size;
        size_t out_size;
        TEEC_Result expected;
    };
    // An image whose structure does not add up gives BAD_FORMAT; one that adds up but was altered
    // gives SECURITY. The payload has 5000 = 0x1388 bytes and its length is stored low byte first
    // at offset 8, so 0x89 there claims 5001, one more than the image holds. Byte 4 belongs to the
    // version, 16 to the IV and 63 to the MAC. The last two rows use a good image and claim too
    // little room for an output.
    const Case cases[] = {
        {"bad magic", with(0, 'X'), 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"reserved field set", with(12, 1), 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"payload length past the end", with(8, 0x89), 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"truncated", truncated, 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"trailing byte", trailing, 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"shorter than the header", header_only, 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"empty payload", pack({}, 1, 2), 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"empty image", {}, 96, kFwBufferSize, TEEC_ERROR_BAD_FORMAT},
        {"image over 1 MiB", pack(std::vector<uint8_t>(kMaxPayload + 1), 1, 2), 96, kFwBufferSize,
         TEEC_ERROR_BAD_FORMAT},
        {"ciphertext byte flipped", with(64 + 4000, good[64 + 4000] ^ 1), 96, kFwBufferSize, TEEC_ERROR_SECURITY},
        {"last ciphertext byte flipped", with(good.size() - 1, good.back() ^ 0x80), 96, kFwBufferSize,
         TEEC_ERROR_SECURITY},
        {"version changed", with(4, good[4] + 1), 96, kFwBufferSize, TEEC_ERROR_SECURITY},
        {"IV changed", with(16, good[16] ^ 1), 96, kFwBufferSize, TEEC_ERROR_SECURITY},
        {"MAC byte flipped", with(63, good[63] ^ 1), 96, kFwBufferSize, TEEC_ERROR_SECURITY},
        // The MAC covers the plaintext, so a wrong firmware key is caught too.
        {"under another firmware key", under_other_key(good), 96, kFwBufferSize, TEEC_ERROR_SECURITY},
        {"descriptor of 95 bytes", good, 95, kFwBufferSize, TEEC_ERROR_BAD_PARAMETERS},
        {"buffer reference below 4 MiB", good, 96, kFwBufferSize - 4096, TEEC_ERROR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FwDesc desc = fresh_desc();
        EXPECT_EQ(load(c.image, &desc, c.desc_size, c.out_size), c.expected);
        EXPECT_EQ(desc.l2pages, 0u);
        // All cases share one buffer that starts out as zeros, so bytes written by one refused
        // load would fail the later cases as well.
        EXPECT_EQ(read_dmabuf(secure_.get(), 0, 16), std::vector<uint8_t>(16, 0)) << "nothing written";
    }
}

// Decrypt and dump, on the bring-up build, which dumps.
class ContentTest : public TaSessionTest {
protected:
    // As a member it is constructed before gtest calls SetUp() and destroyed after TearDown(), so
    // it is in place for the whole run of each test.
    norv_test::InstalledTa bringup_{NORV_SIM_TEE_TA_BRINGUP};

    // Decrypts input into the first out_size bytes of out. If op_out is given it receives the
    // operation as it came back, with the sizes and values that the call updated.
    TEEC_Result decrypt(const std::vector<uint8_t> &input, TEEC_SharedMemory *out, size_t out_size,
                        TEEC_Operation *op_out = nullptr) {
        TEEC_Operation op = zero_op(kDecryptTypes);
        op.params[0].tmpref = {const_cast<uint8_t *>(input.data()), input.size()};
        op.params[1].memref = {out, out_size, 0};
        // Marker values, so that a correct count in a must have been written by the command.
        op.params[2].value = {0xAAAA, 0xBBBB};
        uint32_t origin = 0;
        const TEEC_Result r = invoke(kCmdDecrypt, &op, &origin);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
        if (op_out != nullptr) *op_out = op;
        return r;
    }
    // Copies the first size bytes of frame into dst. The size of dst is its capacity, and the
    // operation always comes back through op_out, which must not be null.
    TEEC_Result dump(TEEC_SharedMemory *frame, size_t size, std::vector<uint8_t> *dst, TEEC_Operation *op_out) {
        TEEC_Operation op = zero_op(kDumpTypes);
        op.params[0].memref = {frame, size, 0};
        op.params[1].tmpref = {dst->data(), dst->size()};
        uint32_t origin = 0;
        const TEEC_Result r = invoke(kCmdDump, &op, &origin);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
        *op_out = op;
        return r;
    }
};

TEST_F(ContentTest, DecryptWritesPlaintextAndCountsIt) {
    Fd out = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 3 * 4096);
    TEEC_SharedMemory *shm = register_fd(out.get());
    // Length 0 sends the IV alone and still succeeds with a count of 0; 3 * 4096 fills the output
    // buffer to its last byte.
    for (size_t len : {size_t{0}, size_t{1}, size_t{5000}, size_t{3 * 4096}}) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> plain = pattern(len, 7);
        TEEC_Operation op;
        ASSERT_EQ(decrypt(encrypt_content(plain), shm, 3 * 4096, &op), TEEC_SUCCESS);
        EXPECT_EQ(op.params[2].value.a, len);
        EXPECT_EQ(op.params[1].memref.size, len);
        EXPECT_EQ(read_dmabuf(out.get(), 0, len), plain);
    }
}

TEST_F(ContentTest, DecryptRefusals) {
    Fd prot = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 8192);
    TEEC_SharedMemory *prot_shm = register_fd(prot.get());
    TEEC_SharedMemory *normal_world = allocate_shm(8192);
    const std::vector<uint8_t> input = encrypt_content(pattern(5000, 1));
    TEEC_Operation op;

    // 15 bytes are one short of the 16-byte IV that the input has to start with.
    EXPECT_EQ(decrypt(std::vector<uint8_t>(15), prot_shm, 8192), TEEC_ERROR_BAD_PARAMETERS) << "no whole IV";
    // Plaintext never goes to memory of the normal world.
    EXPECT_EQ(decrypt(input, normal_world, 8192), TEEC_ERROR_BAD_PARAMETERS);
    // Ordinary shared memory is mapped here, so it is read directly through its buffer pointer.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(normal_world->buffer),
                                   static_cast<uint8_t *>(normal_world->buffer) + 16),
              std::vector<uint8_t>(16, 0));

    // The input carries 5000 bytes of plaintext, so a reference of 4999 is one byte too small.
    EXPECT_EQ(decrypt(input, prot_shm, 4999, &op), TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(op.params[1].memref.size, 5000u) << "the size it would take comes back";
    // Checked after both refusals that name this buffer; a partial decryption would have left
    // bytes at its start.
    EXPECT_EQ(read_dmabuf(prot.get(), 0, 16), std::vector<uint8_t>(16, 0));
}

TEST_F(ContentTest, DumpCopiesTheStartOfTheFrame) {
    const std::vector<uint8_t> frame = pattern(8192, 4);
    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 8192);
    ASSERT_EQ(norv_sim_dmabuf_write(buf.get(), 0, frame.data(), frame.size()), 8192);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    // Larger than the 5000 bytes asked for and filled with 0xEE, so a copy that runs on would show
    // at index 5000. The count follows the frame reference, neither the 8192-byte frame nor the
    // 6000-byte destination.
    std::vector<uint8_t> dst(6000, 0xEE);
    TEEC_Operation op;
    ASSERT_EQ(dump(shm, 5000, &dst, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[2].value.a, 5000u);
    EXPECT_EQ(op.params[1].tmpref.size, 5000u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 5000, dst.begin()));
    EXPECT_EQ(dst[5000], 0xEE) << "nothing past the count";
}

TEST_F(ContentTest, DumpRefusals) {
    Fd prot = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 8192);
    TEEC_SharedMemory *prot_shm = register_fd(prot.get());
    TEEC_SharedMemory *normal_world = allocate_shm(8192);
    std::vector<uint8_t> dst(4096, 0xEE);
    TEEC_Operation op;

    // Only frames of secure memory are the TA's to dump.
    EXPECT_EQ(dump(normal_world, 4096, &dst, &op), TEEC_ERROR_BAD_PARAMETERS);
    // The frame reference is one byte larger than the 4096-byte destination, and nothing is copied
    // in part.
    EXPECT_EQ(dump(prot_shm, 4097, &dst, &op), TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(op.params[1].tmpref.size, 4097u) << "the size it would take comes back";
    // Covers both refused calls, as they share the destination.
    EXPECT_EQ(dst, std::vector<uint8_t>(4096, 0xEE));
}

TEST_F(ContentTest, ForcedValueAOverridesTheCountForTheGivenCalls) {
    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    std::vector<uint8_t> dst(100);
    TEEC_Operation op;
    // The 2 is the number of calls affected, counted across commands: the first dump and the
    // decrypt use them up, and the second dump reports its true count of 100 again. Both
    // overridden calls still return success.
    norv_sim_tee_force_value_a(0xFFFFFFFF, 2);
    ASSERT_EQ(dump(shm, 100, &dst, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[2].value.a, 0xFFFFFFFFu);
    ASSERT_EQ(decrypt(encrypt_content(pattern(10, 0)), shm, 4096, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[2].value.a, 0xFFFFFFFFu);
    ASSERT_EQ(dump(shm, 100, &dst, &op), TEEC_SUCCESS);
    EXPECT_EQ(op.params[2].value.a, 100u);
}

}  // namespace
}  // namespace sim_tee_test
