/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The wording of the TEE's answers: the TEE Client API's name for a result,
 * who answered (the origin), the answer of a session's latest command as the
 * library keeps it (norv_secvid_last_result), and the remedies that hold
 * whatever the command.
 */
#ifndef NORV_SECVID_TOOL_TEE_RESULT_H
#define NORV_SECVID_TOOL_TEE_RESULT_H

#include <cstdint>
#include <string>

#include "norv_secvid_ca.h"

namespace bringup {

/* "TEEC_ERROR_SHORT_BUFFER (0xffff0010)", or "result 0x12345678" for a code without a name. */
std::string resultText(uint32_t result);
/* "the trusted application", "the TEE driver (communication with the TEE)", ... */
std::string originText(uint32_t origin);

/* Whether the command's last TEE call was answered with `result` from `origin`. */
bool answered(const norv_secvid_result &answer, uint32_t result, uint32_t origin);

/*
 * "TEEC_ERROR_BUSY (0xffff000d) from the trusted application"; for a refused
 * registration "the TEE refused to register the buffer: TEEC_ERROR_...".
 */
std::string describe(const norv_secvid_result &answer);

/* Why the kernel's TEE driver refuses to register a DMA-BUF, as far as the tool can tell. */
extern const char kRegisterRemedy[];

}  // namespace bringup

#endif
