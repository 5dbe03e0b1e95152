/* SPDX-License-Identifier: BSD-2-Clause */
// The parameter types of an invoke as the simulated TEE driver traces them:
// the kernel's attributes (norv::kTeeParamAttr*), one a nibble, parameter 0
// lowest. OP-TEE's libteec folds every memref kind of the client (temporary,
// whole, partial) into the kernel's memref input, output or inout.
#ifndef NORV_TESTS_TRACED_TYPES_H
#define NORV_TESTS_TRACED_TYPES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tee_uapi.h"

namespace norv_test {

constexpr uint32_t driver_types(uint64_t p0, uint64_t p1 = norv::kTeeParamAttrNone,
                                uint64_t p2 = norv::kTeeParamAttrNone, uint64_t p3 = norv::kTeeParamAttrNone) {
    return static_cast<uint32_t>((p0 & 0xf) | (p1 & 0xf) << 4 | (p2 & 0xf) << 8 | (p3 & 0xf) << 12);
}

// "types=0x<hex>" of a trace line.
inline std::string traced_types(uint64_t p0, uint64_t p1 = norv::kTeeParamAttrNone,
                                uint64_t p2 = norv::kTeeParamAttrNone, uint64_t p3 = norv::kTeeParamAttrNone) {
    char text[32];
    std::snprintf(text, sizeof text, "types=0x%x", driver_types(p0, p1, p2, p3));
    return text;
}

}  // namespace norv_test

#endif
