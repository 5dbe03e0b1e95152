/* SPDX-License-Identifier: BSD-2-Clause */
// Test controls around the trusted application's commands (the TA itself
// carries none), taken from the environment when first needed
// (sim/tee/README.md, "Environment"):
//   NORV_SIM_TEE_GATE=<cmd>:<fifo>    command <cmd> waits at a gate before it
//                                     runs, until one byte can be read from
//                                     the FIFO
//   NORV_SIM_TEE_LOAD_FW_DESC_FD=<n>  command 0 writes n into the firmware
//                                     descriptor's fd field when it succeeds
#ifndef NORV_SIM_TEE_COMMAND_CONTROLS_H
#define NORV_SIM_TEE_COMMAND_CONTROLS_H

#include <cstdint>
#include <vector>

namespace norv_sim_tee {

// Holds command `cmd` at the gate, if one is set for it.
void wait_at_gate(uint32_t cmd);

// Overwrites the fd field of a 96-byte firmware descriptor, if asked to, as
// an application that misuses its output record would.
void rewrite_fw_desc_fd(std::vector<uint8_t> &desc);

}  // namespace norv_sim_tee

#endif
