// SPDX-License-Identifier: BSD-2-Clause
// The stand-in's tee_client_api.h against what OP-TEE's defines: the types
// of its constants (small ones int, results past INT_MAX unsigned int) and
// the parameter-type macros, which neither mask nor convert.
#include <climits>
#include <type_traits>

#include "sim_tee_fixture.h"

namespace sim_tee_test {
namespace {

static_assert(std::is_same<decltype(TEEC_SUCCESS), int>::value, "TEEC_SUCCESS");
static_assert(std::is_same<decltype(TEEC_ORIGIN_TRUSTED_APP), int>::value, "origins");
static_assert(std::is_same<decltype(TEEC_LOGIN_PUBLIC), int>::value, "logins");
static_assert(std::is_same<decltype(TEEC_MEM_INPUT), int>::value, "memory flags");
static_assert(std::is_same<decltype(TEEC_MEMREF_PARTIAL_INOUT), int>::value, "parameter types");
static_assert(std::is_same<decltype(TEEC_ERROR_GENERIC), unsigned int>::value, "results");
static_assert(std::is_same<decltype(TEEC_CONFIG_SHAREDMEM_MAX_SIZE), unsigned long>::value &&
                  TEEC_CONFIG_SHAREDMEM_MAX_SIZE == ULONG_MAX,
              "no limit of its own");
static_assert(std::is_same<decltype(TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE)), int>::value,
              "TEEC_PARAM_TYPES keeps its arguments' type");

// Results that OP-TEE's header names too, so that clients using them build
// against either header.
static_assert(TEEC_ERROR_EXTERNAL_CANCEL == 0xFFFF0011u && TEEC_ERROR_STORAGE_NO_SPACE == 0xFFFF3041u &&
                  TEEC_ERROR_STORAGE_NOT_AVAILABLE == 0xF0100003u && TEE_ERROR_EXTERNAL_CANCEL == 0xFFFF0011u &&
                  TEE_ERROR_STORAGE_NO_SPACE == 0xFFFF3041u && TEE_ERROR_STORAGE_NOT_AVAILABLE == 0xF0100003u &&
                  TEE_ERROR_OVERFLOW == 0xFFFF300Fu && TEE_ERROR_MAC_INVALID == 0xFFFF3071u &&
                  TEE_ERROR_SIGNATURE_INVALID == 0xFFFF3072u && TEE_ERROR_TIME_NOT_SET == 0xFFFF5000u &&
                  TEE_ERROR_TIME_NEEDS_RESET == 0xFFFF5001u,
              "results");

// A value wider than a nibble spills into the next parameter, as with
// OP-TEE's macro; TEEC_PARAM_TYPE_GET takes nibble i.
TEST(HeaderTest, ParameterTypeMacros) {
    EXPECT_EQ(TEEC_PARAM_TYPES(0x1F, 0, 0, 0), 0x1F);
    EXPECT_EQ(TEEC_PARAM_TYPES(1, 2, 3, 5), 0x5321);
    EXPECT_EQ(TEEC_PARAM_TYPE_GET(0x1F, 0), 0xF);
    EXPECT_EQ(TEEC_PARAM_TYPE_GET(0x1F, 1), 1);
    const uint32_t t = 0xDCBAu;
    EXPECT_EQ(TEEC_PARAM_TYPE_GET(t, 1 + 2), 0xDu);
}

}  // namespace
}  // namespace sim_tee_test
