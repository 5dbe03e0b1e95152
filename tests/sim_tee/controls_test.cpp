// SPDX-License-Identifier: BSD-2-Clause
// Test controls: injected failures, accounting of misuse, and the trace,
// through OP-TEE's libteec over the simulated TEE driver. The ids in the
// expected lines are the driver's, read from its own trace.
#include <norv_sim_tee_device.h>

#include "sim_tee_fixture.h"
#include "traced_types.h"

namespace sim_tee_test {
namespace {

// The first trace line of `call` since the trace was last emptied, or "".
std::string first_line(const std::string &call) {
    // The prefix is matched from the start of the line and includes the space, so "register" does
    // not pick up an "shm_register" line, nor a longer name that begins the same way.
    for (const std::string &line : trace_lines())
        if (line.rfind(call + " ", 0) == 0) return line;
    return "";
}

// The driver's id in the first line of `call`: "ctx" of initialize, "session"
// of open_session, "shm" of register.
std::string traced_id(const std::string &call, const std::string &key) {
    // Only the first line of that call counts. Where a failed call comes before the good one, this
    // gives the failed call's id, and the caller has to take the id from another call instead.
    return trace_field(first_line(call), key);
}

TEST_F(TaSessionTest, InjectedInvokeFailuresCountDownAndSelectTheCommand) {
    // The arguments are the call, the command, the result, the origin and the number of calls to
    // fail. The rule covers two dumps, so the third one below gets the application's real answer.
    norv_sim_tee_fail("invoke", kCmdDump, TEEC_ERROR_OUT_OF_MEMORY, TEEC_ORIGIN_COMMS, 2);
    TEEC_Operation op = zero_op();
    uint32_t origin = 0;
    // Sent before the dumps, this also shows that a command the rule does not select leaves its
    // count alone. Had it used up one of the two, the second dump in the loop would no longer fail
    // as expected.
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS) << "another command is not affected";

    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
    TEEC_SharedMemory *shm = register_fd(buf.get());
    std::vector<uint8_t> dst(64, 0xEE);
    // The operation is built anew for each call because a call may write sizes back into it. That
    // way the 32 checked after a failure is the value set here and not one left by an earlier
    // dump.
    auto dump = [&](TEEC_Operation *o) {
        *o = zero_op(
            TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE));
        o->params[0].memref = {shm, 64, 0};
        o->params[1].tmpref = {dst.data(), 32};
        return invoke(kCmdDump, o, &origin);
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dump(&op), TEEC_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
        EXPECT_EQ(op.params[1].tmpref.size, 32u) << "the application was not reached";
    }
    EXPECT_EQ(dump(&op), TEEC_ERROR_ACCESS_DENIED) << "the product build's own answer";
    EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
}

TEST_F(TaSessionTest, InjectedFailureAlwaysLastsUntilCleared) {
    // A command of -1 matches every command, and a count of -1 never runs out.
    norv_sim_tee_fail("invoke", -1, TEEC_ERROR_BUSY, TEEC_ORIGIN_TEE, -1);
    TEEC_Operation op = zero_op();
    uint32_t origin = 0;
    // The commands sent are 0, 1, 2, 3 and 0 again. None of them carries parameters, which does
    // not matter while the rule answers in place of the application.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(invoke(i % 4, &op, &origin), TEEC_ERROR_BUSY);
    norv_sim_tee_fail_clear();
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);
}

// The driver refuses the open and SHM_REGISTER_FD with an errno, which
// OP-TEE's library reports in its own words; open_session answers as the
// TEE would. Each creates nothing.
TEST_F(TeeAccountingTest, InjectedFailuresOfTheOtherCalls) {
    TEEC_Context ctx{};
    norv_sim_tee_counts counts{};
    norv_sim_tee_fail("initialize", -1, TEEC_ERROR_OUT_OF_MEMORY, 0, 1);
    // The library's answer differs from the injected code, so the trace is read to see what the
    // driver recorded: 0xffff000c, which is the injected out of memory, and ctx=0 because no
    // context came into being.
    EXPECT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(trace_field(first_line("initialize"), "ctx"), "0");
    EXPECT_EQ(trace_field(first_line("initialize"), "result"), "0xffff000c");
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.contexts, before_.contexts);
    // The rule was for one call, so the same call now succeeds. The context it makes is needed by
    // the session and the registration below.
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);

    TEEC_Session session{};
    const TEEC_UUID uuid = ta_uuid();
    uint32_t origin = 0;
    norv_sim_tee_fail("open_session", -1, TEEC_ERROR_OUT_OF_MEMORY, TEEC_ORIGIN_COMMS, 1);
    // Unlike the open of the device, this call has a result and an origin of its own in the
    // answer, so both injected values come back unchanged through the library.
    EXPECT_EQ(TEEC_OpenSession(&ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, &origin),
              TEEC_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.sessions, before_.sessions);

    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
    TEEC_SharedMemory shm;
    std::memset(&shm, 0, sizeof shm);
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    norv_sim_tee_fail("register", -1, TEEC_ERROR_OUT_OF_MEMORY, 0, 1);
    EXPECT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(&ctx, &shm, buf.get()), TEEC_ERROR_BAD_PARAMETERS);
    // The library could also answer BAD_PARAMETERS by itself. The traced -22, which is -EINVAL,
    // shows that the request got as far as the driver and was refused there.
    EXPECT_EQ(trace_field(first_line("register"), "result"), "-22");
    norv_sim_tee_get_counts(&counts);
    EXPECT_EQ(counts.shms, before_.shms);
    // The failed attempt left the structure fit for a second try with the same flags and
    // descriptor. The registration made here has to be released before the context is finalized,
    // or the driver counts a fault.
    EXPECT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(&ctx, &shm, buf.get()), TEEC_SUCCESS) << "used up";
    TEEC_ReleaseSharedMemory(&shm);
    TEEC_FinalizeContext(&ctx);
}

TEST_F(TaSessionTest, FailRulesFromText) {
    // Two rules, split by a semicolon with spaces allowed around it. The first fails command 2
    // once with origin 2 (COMMS), the second fails two invokes of whatever command with origin 3
    // (TEE). Call 1 takes the first rule, calls 2 and 3 take the second, and call 4 succeeds. Call
    // 1 must not count against the second rule as well, or call 3 would already succeed.
    ASSERT_EQ(norv_sim_tee_fail_rules("invoke/2=0xFFFF000C,2,once ; invoke=0xffff0000,3,2"), 0);
    TEEC_Operation op = zero_op();
    uint32_t origin = 0;
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_ERROR_GENERIC);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_ERROR_GENERIC);
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);

    // Each text breaks the form in one way: an unknown call, no origin, a command that is no
    // number, a command on a call without commands, a field too many, a count below -1, an
    // incomplete second rule, a negative result, an unknown word for the count.
    for (const char *bad : {"bogus=1,2", "invoke=1", "invoke/x=1,2", "register/2=1,2", "invoke=1,2,3,4",
                            "invoke=1,2,-2", "invoke=1,2;open_session", "invoke=-1,2", "invoke/2=1,2,twice"}) {
        EXPECT_EQ(norv_sim_tee_fail_rules(bad), -1) << bad;
    }
    // This matters most for "invoke=1,2;open_session", whose first half is well formed. The invoke
    // succeeds only if the whole text is checked before a rule is added.
    EXPECT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS) << "a malformed text adds no rule";
}

// What a row of the misuse table starts from: a context, a session on the
// trusted application when asked, and a registered 4 KiB DMA-BUF when asked.
// Each row then misuses and cleans up in its own order.
enum RigParts { kSession = 1, kRegistration = 2 };
struct Rig {
    // The context comes first because the session and the registration are made on it. Results are
    // not checked here; a failed step shows up later as a fault line that does not match. There is
    // no destructor, so a row that skips a clean-up leaves its objects live for the rows after it.
    explicit Rig(int parts) {
        TEEC_InitializeContext(nullptr, &c);
        if ((parts & kSession) != 0) {
            const TEEC_UUID uuid = ta_uuid();
            TEEC_OpenSession(&c, &s, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr);
        }
        if ((parts & kRegistration) != 0) {
            buf = heap_buffer(NORV_SIM_HEAP_VPU_PROTECTED, 4096);
            m.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
            TEEC_RegisterSharedMemoryFileDescriptor(&c, &m, buf.get());
        }
    }
    TEEC_Context c{};
    TEEC_Session s{};
    TEEC_SharedMemory m{};
    Fd buf;
};

// Each misuse that reaches the driver is counted, traced after the call and
// reported on stderr.
TEST_F(TeeAccountingTest, AccountingFaults) {
    // The lambdas capture nothing, so they convert to a plain function pointer. The expected line
    // is returned by the row, not stored in the table, because it contains ids that exist only
    // once the calls were made.
    struct Case {
        const char *what;
        // Runs the misuse and cleans up; returns the expected fault line.
        std::string (*run)();
    };
    const Case cases[] = {
        {"finalize with a live session",
         [] {
             Rig r(kSession);
             TEEC_FinalizeContext(&r.c);  // the kernel closes the session
             return "fault finalize ctx=" + traced_id("initialize", "ctx") + " with sessions=1 shms=0 live";
         }},
        {"finalize with a live registration",
         [] {
             Rig r(kRegistration);
             // The registration has a descriptor of its own and outlives the context, so it is
             // still released afterwards. At the moment of the finalize it is live, hence shms=1.
             TEEC_FinalizeContext(&r.c);
             TEEC_ReleaseSharedMemory(&r.m);
             return "fault finalize ctx=" + traced_id("initialize", "ctx") + " with sessions=0 shms=1 live";
         }},
        {"close a session twice",
         [] {
             Rig r(kSession);
             TEEC_CloseSession(&r.s);
             TEEC_CloseSession(&r.s);
             TEEC_FinalizeContext(&r.c);
             return "fault close_session session=" + traced_id("open_session", "session") + " not live";
         }},
        // OP-TEE's library sends a released parent of its own as a null
        // memref; a copy kept from before the release still names the id.
        {"released registration as a parent",
         [] {
             Rig r(kSession | kRegistration);
             // The copy must be taken before the release, while the structure still holds the id.
             TEEC_SharedMemory stale = r.m;
             TEEC_ReleaseSharedMemory(&r.m);
             TEEC_Operation op = zero_op(TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE));
             op.params[0].memref = {&stale, 16, 0};
             uint32_t origin = 0;
             EXPECT_NE(TEEC_InvokeCommand(&r.s, kCmdDump, &op, &origin), TEEC_SUCCESS);
             // Any other origin will do: the point is that the driver stops the call before the
             // application sees it.
             EXPECT_NE(origin, TEEC_ORIGIN_TRUSTED_APP);
             TEEC_CloseSession(&r.s);
             TEEC_FinalizeContext(&r.c);
             return "fault invoke session=" + traced_id("open_session", "session") + " p0 shm=" +
                    traced_id("register", "shm") + " not live";
         }},
        {"invoke on a closed session",
         [] {
             Rig r(kSession);
             TEEC_CloseSession(&r.s);
             uint32_t origin = 0;
             EXPECT_NE(TEEC_InvokeCommand(&r.s, kCmdInitHw, nullptr, &origin), TEEC_SUCCESS);
             TEEC_FinalizeContext(&r.c);
             return "fault invoke session=" + traced_id("open_session", "session") + " not live";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, so that the ids looked up and the fault lines compared are this
        // row's alone.
        norv_sim_tee_trace_clear();
        const uint32_t faults = faults_since_start();
        testing::internal::CaptureStderr();
        const std::string expected = c.run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(faults_since_start(), faults + 1);
        // Comparing with a list of one line also rejects a second fault raised by the row's
        // clean-up.
        EXPECT_EQ(fault_lines(), std::vector<std::string>{expected}) << norv_sim_tee_trace();
        EXPECT_NE(err.find(expected), std::string::npos) << err;
        // Keeps the fixture's tally of intended faults level with what the row has just caused.
        ++expected_faults_;
    }
}

TEST_F(TeeAccountingTest, TraceShowsEveryCallWithWhatItCarried) {
    TEEC_Context ctx{};
    TEEC_Session session{};
    const TEEC_UUID uuid = ta_uuid();
    TEEC_UUID other = uuid;
    // No application has this UUID. The open fails with 0xffff0008 from origin 3 and session=0,
    // and the trace has to show the refused call too.
    other.timeLow = 1;
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx), TEEC_SUCCESS);
    TEEC_OpenSession(&ctx, &session, &other, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr);
    ASSERT_EQ(TEEC_OpenSession(&ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    Fd buf = heap_buffer(NORV_SIM_HEAP_VPU_PRIVATE, kFwBufferSize);
    TEEC_SharedMemory shm{};
    shm.flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_RegisterSharedMemoryFileDescriptor(&ctx, &shm, buf.get()), TEEC_SUCCESS);
    // The sizes 100 and 96 differ so that the two temporary references can be told apart in the
    // trace.
    std::vector<uint8_t> image(100), desc(96);
    TEEC_Operation op = zero_op(
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE));
    op.params[0].tmpref = {image.data(), image.size()};
    op.params[1].memref = {&shm, kFwBufferSize, 0};
    op.params[2].tmpref = {desc.data(), desc.size()};
    // An image of 100 zero bytes is no firmware, so the application itself refuses it, which the
    // trace shows as origin 4.
    EXPECT_EQ(TEEC_InvokeCommand(&session, kCmdLoadFw, &op, nullptr), TEEC_ERROR_BAD_FORMAT);
    op = zero_op(TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE));
    // For a whole reference the library ignores the size 0 and the offset 5 given here and sends
    // all of the memory, traced as size=4194304:offset=0.
    op.params[1].memref = {&shm, 0, 5};
    TEEC_InvokeCommand(&session, 9, &op, nullptr);
    TEEC_ReleaseSharedMemory(&shm);
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&ctx);

    using norv_test::traced_types;
    // The session id is read from close_session because the first open_session line is the refused
    // one, with session=0.
    const std::string c = traced_id("initialize", "ctx"), s = traced_id("close_session", "session"),
                      m = traced_id("register", "shm");
    const std::vector<std::string> lines = trace_lines();
    // The temporary references: OP-TEE's library registers the caller's
    // memory around the call where the driver has REG_MEM, and allocates
    // shared memory to copy through where it has not; it frees either after
    // the call.
    std::vector<std::string> tmp;
    std::string kind;
    for (const std::string &line : lines) {
        const std::string call = line.substr(0, line.find(' '));
        if (call != "shm_register" && call != "shm_alloc") continue;
        kind = call;
        tmp.push_back(trace_field(line, "shm"));
    }
    // The load has two temporary references, the image and the descriptor. This has to stop the
    // test, since the lines below index both entries.
    ASSERT_EQ(tmp.size(), 2u) << norv_sim_tee_trace();
    // An allocation is whole pages.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A registration keeps the exact size and has a result; an allocation is rounded up and has
    // none. With 4096-byte pages, 100 becomes (100 + 4095) / 4096 * 4096 = 4096.
    auto temporary = [&](size_t i, size_t size) {
        const std::string head = kind + " ctx=" + c + " shm=" + tmp[i] + " size=";
        return kind == "shm_register" ? head + std::to_string(size) + " result=0x0"
                                      : head + std::to_string((size + page - 1) / page * page);
    };
    const std::vector<std::string> expected = {
        "initialize ctx=" + c + " name=" NORV_SIM_TEE_DEVICE " result=0x0",
        "open_session ctx=" + c +
            " session=0 uuid=00000001-1500-4ab9-a2b0-d7440c83816a login=0 result=0xffff0008 origin=3",
        "open_session ctx=" + c + " session=" + s + " uuid=" NORV_SIM_TA_UUID_TEXT " login=0 result=0x0 origin=4",
        "register ctx=" + c + " shm=" + m + " fd=" + std::to_string(buf.get()) +
            " flags=0x0 size=4194304 heap=vpu_private result=0x0",
        temporary(0, image.size()),
        temporary(1, desc.size()),
        "invoke session=" + s + " cmd=0 " +
            traced_types(norv::kTeeParamAttrMemrefInput, norv::kTeeParamAttrMemrefOutput,
                         norv::kTeeParamAttrMemrefOutput) +
            " result=0xffff0005 origin=4 p0=tmp:size=100 p1=reg:shm=" + m +
            ":size=4194304:offset=0 p2=tmp:size=96 p3=none",
        "shm_free shm=" + tmp[0],
        "shm_free shm=" + tmp[1],
        "invoke session=" + s + " cmd=9 " +
            traced_types(norv::kTeeParamAttrValueInout, norv::kTeeParamAttrMemrefInout) +
            " result=0xffff0006 origin=4 p0=value p1=reg:shm=" + m + ":size=4194304:offset=0 p2=none p3=none",
        "release shm=" + m,
        "close_session session=" + s,
        "finalize ctx=" + c,
    };
    // The whole list is compared, so a missing, extra or reordered call fails, as does a fault
    // line.
    EXPECT_EQ(lines, expected);
}

// A long-running process keeps only the latest lines in memory.
TEST_F(TaSessionTest, MemoryTraceKeepsTheLatestLines) {
    TEEC_Operation op = zero_op();
    uint32_t origin = 0;
    // An assertion, so that a failure ends the test at once instead of being reported thousands of
    // times.
    for (int i = 0; i < 10004; ++i) ASSERT_EQ(invoke(kCmdInitHw, &op, &origin), TEEC_SUCCESS);
    EXPECT_EQ(invoke(4, &op, &origin), TEEC_ERROR_BAD_PARAMETERS);
    const std::vector<std::string> lines = trace_lines();
    EXPECT_EQ(lines.size(), 10000u);
    EXPECT_EQ(trace_field(lines.back(), "cmd"), "4");
    // The 10004 commands and the last one make 10005 invoke lines, so the five oldest are gone
    // along with the opening of the context and session. The first line left is therefore an
    // invoke of command 2.
    EXPECT_EQ(trace_field(lines.front(), "cmd"), "2");
}

}  // namespace
}  // namespace sim_tee_test
