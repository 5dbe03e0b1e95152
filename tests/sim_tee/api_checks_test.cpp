// SPDX-License-Identifier: BSD-2-Clause
// The checks that the TEE Client API makes before the trusted application is
// reached, as OP-TEE's library and driver make them.
#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

// Sends faulty and borderline arguments through the TEE Client API and checks the result together
// with the origin, which names the layer that answered: the library, the driver, the TEE or the
// trusted application. Invocations mostly carry a command the application refuses, so a request
// that passes the earlier checks still ends in an error, but with the application as its origin.
// The session tests share the fixture's open session and go through its invoke(). Where a call is
// also recorded as an accounting fault, the test raises expected_faults_ to match.
constexpr uint32_t kUnknownCmd = 0x77;  // the TA refuses it, so any TA answer shows it was reached

TEST_F(SimTeeTest, InitializeContextChecksContextAndName) {
    struct Case {
        const char *name;
        bool with_ctx;
        TEEC_Result expected;
    };
    // A null name succeeds just as the simulator's own name does, while an empty string is looked
    // up like any other name and not found. The last row passes a null context pointer.
    const Case cases[] = {
        {nullptr, true, TEEC_SUCCESS},
        {NORV_SIM_TEE_NAME, true, TEEC_SUCCESS},
        {"another-tee", true, TEEC_ERROR_ITEM_NOT_FOUND},
        {"", true, TEEC_ERROR_ITEM_NOT_FOUND},
        {nullptr, false, TEEC_ERROR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        TEEC_Context ctx{};
        EXPECT_EQ(TEEC_InitializeContext(c.name, c.with_ctx ? &ctx : nullptr), c.expected);
        if (c.expected == TEEC_SUCCESS) {
            norv_sim_tee_counts counts{};
            norv_sim_tee_get_counts(&counts);
            // Each successful context is finalized before the next case, so the count is back at
            // its starting value and the +1 holds for both successful rows.
            EXPECT_EQ(counts.contexts, before_.contexts + 1);
            TEEC_FinalizeContext(&ctx);
        }
    }
}

TEST_F(SimTeeTest, OpenSessionRefusalsAndOrigins) {
    TEEC_Context ctx{};
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
    const TEEC_UUID good = ta_uuid();
    TEEC_UUID other = good;
    // One bit in the last byte makes a well-formed UUID that differs from the installed
    // application's.
    other.clockSeqAndNode[7] ^= 1;
    TEEC_Operation with_value = zero_op(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    // The value 4 lies in the gap between the value types and the temporary references, and here
    // it sits in the second slot.
    TEEC_Operation bad_nibble = zero_op(TEEC_PARAM_TYPES(TEEC_NONE, 4, TEEC_NONE, TEEC_NONE));
    TEEC_Session session{};
    struct Case {
        const char *what;
        TEEC_Context *ctx;
        TEEC_Session *session;
        const TEEC_UUID *uuid;
        uint32_t login;
        TEEC_Operation *op;
        TEEC_Result result;
        uint32_t origin;
    };
    // The same result code can come from different layers: the parameter rows both give
    // TEEC_ERROR_BAD_PARAMETERS, but a valid type reaches the application while an invalid nibble
    // stops in the library. The origin column is what separates them.
    const Case cases[] = {
        {"null context", nullptr, &session, &good, TEEC_LOGIN_PUBLIC, nullptr, TEEC_ERROR_BAD_PARAMETERS,
         TEEC_ORIGIN_API},
        {"null session", &ctx, nullptr, &good, TEEC_LOGIN_PUBLIC, nullptr, TEEC_ERROR_BAD_PARAMETERS,
         TEEC_ORIGIN_API},
        {"null uuid (a crash on a board: a fault)", &ctx, &session, nullptr, TEEC_LOGIN_PUBLIC, nullptr,
         TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
        {"unknown application", &ctx, &session, &other, TEEC_LOGIN_PUBLIC, nullptr, TEEC_ERROR_ITEM_NOT_FOUND,
         TEEC_ORIGIN_TEE},
        // The application refuses every login but public, as on a board.
        {"user login", &ctx, &session, &good, TEEC_LOGIN_USER, nullptr, TEEC_ERROR_ACCESS_DENIED,
         TEEC_ORIGIN_TRUSTED_APP},
        {"application login", &ctx, &session, &good, TEEC_LOGIN_APPLICATION, nullptr, TEEC_ERROR_ACCESS_DENIED,
         TEEC_ORIGIN_TRUSTED_APP},
        {"parameters to the application", &ctx, &session, &good, TEEC_LOGIN_PUBLIC, &with_value,
         TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_TRUSTED_APP},
        {"invalid type nibble", &ctx, &session, &good, TEEC_LOGIN_PUBLIC, &bad_nibble, TEEC_ERROR_BAD_PARAMETERS,
         TEEC_ORIGIN_API},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        session.imp.id = 0xABCD;  // must stay: the session is filled only on success
        uint32_t origin = 0;
        EXPECT_EQ(TEEC_OpenSession(c.ctx, c.session, c.uuid, c.login, nullptr, c.op, &origin), c.result);
        EXPECT_EQ(origin, c.origin);
        EXPECT_EQ(session.imp.id, 0xABCDu);
    }
    // Of the three null rows only this one counts as a fault; the null context and the null
    // session are plain refusals.
    ++expected_faults_;  // the null uuid
    // A null origin pointer is allowed.
    EXPECT_EQ(TEEC_OpenSession(&ctx, &session, &good, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    // The session is closed while its context is still alive, since it was opened through that
    // context.
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&ctx);
}

TEST_F(TaSessionTest, InvokeNeedsASession) {
    uint32_t origin = 0;
    TEEC_Operation op = zero_op();
    // Calls the API directly instead of the fixture's invoke(), because the session argument
    // itself has to be null.
    EXPECT_EQ(TEEC_InvokeCommand(nullptr, kCmdInitHw, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
}

TEST_F(TaSessionTest, NullOperationIsAllNoneAndStartedIsLeftAlone) {
    uint32_t origin = 0;
    // The command accepts no parameters at all, so success here shows that the null operation
    // arrived as four empty slots.
    EXPECT_EQ(invoke(kCmdInitHw, nullptr, &origin), TEEC_SUCCESS);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);

    TEEC_Operation op = zero_op();
    op.started = 0x5eed;
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);
    EXPECT_EQ(op.started, 0x5eedu);
}

TEST_F(TaSessionTest, InvalidTypeNibbleIsRefusedByTheApi) {
    // These are the values that name no parameter type: 4 between the values and the temporary
    // references, 8 to 0xB between the temporary and the registered ones.
    for (uint32_t nibble : {4u, 8u, 9u, 0xAu, 0xBu}) {
        for (int pos = 0; pos < 4; ++pos) {
            SCOPED_TRACE(testing::Message() << "nibble " << nibble << " at " << pos);
            // Each slot has four bits, so nibble 9 at position 2 becomes 0x900 and the other three
            // slots stay TEEC_NONE.
            TEEC_Operation op = zero_op(nibble << (4 * pos));
            uint32_t origin = 0;
            EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
            EXPECT_EQ(origin, TEEC_ORIGIN_API);
        }
    }
    // The last round is nibble 0xB in slot 3, so the newest trace line must name p3. It also shows
    // that a call refused by the library is traced.
    EXPECT_NE(trace_lines().back().find(" p3=bad"), std::string::npos) << trace_lines().back();
}

TEST_F(TaSessionTest, TemporaryReferenceNeedsABufferWhenSized) {
    TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    // zero_op leaves the buffer pointer null, so this claims one byte at no address. With size 0
    // below, the same null pointer is accepted and the call goes on to the application. Both
    // answers have the same result code; only the origin differs.
    op.params[0].tmpref.size = 1;
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);

    op.params[0].tmpref.size = 0;
    EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
}

// One helper for every (offset, size) case, as OP-TEE's own client tests do.
class PartialReferenceTest : public TaSessionTest {
protected:
    static constexpr size_t kSize = 8192;

    // Puts the reference in slot 1 and judges by origin. A valid one is still refused, but by the
    // application. An invalid one may be caught by more than one layer with different codes, so
    // either code is accepted as long as the application was not reached.
    void expect_partial(uint32_t type, uint32_t parent_flags, size_t offset, size_t size, bool valid) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type << " flags " << parent_flags << std::dec
                                        << " offset " << offset << " size " << size);
        TEEC_SharedMemory *shm = shm_for(parent_flags);
        ASSERT_NE(shm, nullptr);
        TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_NONE, type, TEEC_NONE, TEEC_NONE));
        op.params[1].memref = {shm, size, offset};
        uint32_t origin = 0;
        const TEEC_Result r = invoke(kUnknownCmd, &op, &origin);
        if (valid) {
            EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
        } else {
            EXPECT_TRUE(r == TEEC_ERROR_BAD_PARAMETERS || r == TEEC_ERROR_GENERIC) << std::hex << r;
            EXPECT_NE(origin, TEEC_ORIGIN_TRUSTED_APP);
        }
    }

private:
    // Registers one buffer per flag combination and reuses it. The three vectors run in parallel,
    // so entry i of each belongs together and all three must grow in step. bufs_ keeps the
    // descriptors open for as long as the fixture lives. A failed registration is stored as null,
    // which the caller's assertion catches.
    TEEC_SharedMemory *shm_for(uint32_t flags) {
        for (size_t i = 0; i < flags_.size(); ++i)
            if (flags_[i] == flags) return shms_[i];
        bufs_.push_back(make_dmabuf(kSize));
        shms_.push_back(register_fd(bufs_.back().get(), flags));
        flags_.push_back(flags);
        return shms_.back();
    }
    std::vector<Fd> bufs_;
    std::vector<TEEC_SharedMemory *> shms_;
    std::vector<uint32_t> flags_;
};

TEST_F(PartialReferenceTest, BoundsAgainstTheParentSize) {
    constexpr uint32_t kBoth = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    struct Case {
        size_t offset;
        size_t size;
        bool valid;
    };
    // An empty range at the very end is valid: 8192 + 0 stays within 8192, whereas 8191 + 2 = 8193
    // does not. The two rows with ~size_t{0} guard against overflow: 2 plus the largest size_t
    // wraps to 1, which a plain comparison of offset + size with the parent size would let
    // through.
    const Case cases[] = {
        {0, kSize, true},         {kSize, 0, true},  {kSize - 1, 1, true}, {0, 0, true},
        {kSize - 1, 2, false},    {kSize, 1, false}, {2, ~size_t{0}, false},
        {~size_t{0}, 2, false},   {0, kSize + 1, false},
    };
    for (const Case &c : cases) expect_partial(TEEC_MEMREF_PARTIAL_INOUT, kBoth, c.offset, c.size, c.valid);
}

TEST_F(PartialReferenceTest, DirectionAgainstTheParentFlags) {
    struct Case {
        uint32_t type;
        uint32_t flags;
        bool valid;
    };
    // The parent's flags must include each direction that the reference asks for, so an in-and-out
    // reference needs both.
    const Case cases[] = {
        {TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEM_INPUT, true},
        {TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEM_OUTPUT, false},
        {TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEM_OUTPUT, true},
        {TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEM_INPUT, false},
        {TEEC_MEMREF_PARTIAL_INOUT, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, true},
        {TEEC_MEMREF_PARTIAL_INOUT, TEEC_MEM_INPUT, false},
        {TEEC_MEMREF_PARTIAL_INOUT, TEEC_MEM_OUTPUT, false},
    };
    // Offset 0 and size 16 are well inside the parent, which leaves the direction as the only
    // possible reason for a refusal.
    for (const Case &c : cases) expect_partial(c.type, c.flags, 0, 16, c.valid);
}

// OP-TEE's library dereferences the parent: on a board this is a crash, so
// here it is an accounting fault as well as a refusal.
TEST_F(TaSessionTest, NullParentIsRefusedAndCountedAsAFault) {
    for (uint32_t type : {TEEC_MEMREF_WHOLE, TEEC_MEMREF_PARTIAL_INPUT}) {
        // zero_op leaves the parent pointer null; both a whole and a partial reference would have
        // to read it.
        TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(type, TEEC_NONE, TEEC_NONE, TEEC_NONE));
        uint32_t origin = 0;
        EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(origin, TEEC_ORIGIN_API);
        // Raised in each round, because each of the two refusals leaves its own fault line.
        ++expected_faults_;
        EXPECT_EQ(fault_lines().back(), "fault invoke session=" + std::to_string(session_.imp.id) + " p0 null parent");
    }
}

// A whole reference takes its direction from the parent's flags as they are
// when the command is invoked; a parent without any is refused.
TEST_F(TaSessionTest, WholeReferenceDirectionComesFromTheParentAtInvokeTime) {
    Fd buf = make_dmabuf(4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    ASSERT_NE(shm, nullptr);
    TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].memref = {shm, 0, 0};
    uint32_t origin = 0;
    // Cleared after registration on purpose: the buffer was registered with usable flags, so the
    // refusal can only come from reading the field anew.
    shm->flags = 0;
    EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    // Input only: the size the application answers is not written back.
    shm->flags = TEEC_MEM_INPUT;
    // A marker that differs from the real size, so that any write-back would show.
    op.params[0].memref.size = 123;
    invoke(kUnknownCmd, &op, &origin);
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    EXPECT_EQ(op.params[0].memref.size, 123u);
    // With output allowed, the marker 123 is replaced by 4096, the size of the whole parent.
    shm->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    invoke(kUnknownCmd, &op, &origin);
    EXPECT_EQ(op.params[0].memref.size, 4096u);
}

// The library checks the public fields; the driver checks the registration
// itself, so a parent whose size was enlarged afterwards is still refused.
TEST_F(TaSessionTest, ParentEnlargedAfterRegistrationIsRefused) {
    Fd buf = make_dmabuf(4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    ASSERT_NE(shm, nullptr);
    // Makes the library's own comparison pass, as 0 + 8192 fits the claimed 8192. The refusal then
    // has to come from below it, which the origin TEEC_ORIGIN_COMMS confirms.
    shm->size = 8192;
    TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].memref = {shm, 8192, 0};
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    // Puts back the size the buffer was registered with, for whatever uses the structure after the
    // test body.
    shm->size = 4096;
}

TEST_F(TaSessionTest, ValuesComeBackOnlyForOutputDirections) {
    struct Case {
        uint32_t type;
        bool written_back;
    };
    // An output value enters the TEE with the caller's a and b, as OP-TEE's
    // library sends them; the application here leaves values alone, so a
    // written-back value shows what went in.
    const Case cases[] = {
        {TEEC_VALUE_INPUT, false},
        {TEEC_VALUE_OUTPUT, true},
        {TEEC_VALUE_INOUT, true},
    };
    for (const Case &c : cases) {
        TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(c.type, TEEC_NONE, TEEC_NONE, TEEC_NONE));
        // Two different numbers, so that a and b being swapped on the way would be noticed.
        op.params[0].value = {7, 9};
        norv_sim_tee_trace_clear();
        uint32_t origin = 0;
        invoke(kUnknownCmd, &op, &origin);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
        EXPECT_EQ(op.params[0].value.a, 7u) << "type " << c.type;
        EXPECT_EQ(op.params[0].value.b, 9u) << "type " << c.type;
    }
}

TEST_F(TaSessionTest, SecondContextCannotUseTheFirstOnesRegistration) {
    Fd buf = make_dmabuf(4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    ASSERT_NE(shm, nullptr);
    // A complete second context and session, so that ownership of the registration is the one
    // thing wrong with the call.
    TEEC_Context ctx2{};
    TEEC_Session s2{};
    const TEEC_UUID uuid = ta_uuid();
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx2), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_OpenSession(&ctx2, &s2, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
    // 16 bytes at offset 0 fit the parent and the direction is allowed, so the library lets it
    // pass and the driver refuses it.
    op.params[0].memref = {shm, 16, 0};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_InvokeCommand(&s2, kUnknownCmd, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    TEEC_CloseSession(&s2);
    TEEC_FinalizeContext(&ctx2);
}

}  // namespace
}  // namespace sim_tee_test
