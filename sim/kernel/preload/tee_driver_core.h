/* SPDX-License-Identifier: BSD-2-Clause */
// Pieces of the simulated TEE driver shared by its entry points: trace
// lines and faults through the secure world, and freeing shared memory.
#ifndef NORV_SIM_PRELOAD_TEE_DRIVER_CORE_H
#define NORV_SIM_PRELOAD_TEE_DRIVER_CORE_H

#include "tee_objects.h"

namespace norv_sim {
namespace preload {
namespace tee {

// A trace line, formatted like printf (at most 1 KiB).
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Faults found during one call, emitted after the call's own trace line.
class Faults {
public:
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void emit();

private:
    static constexpr int kMax = 4;
    char lines_[kMax][160];
    int count_ = 0;
};

// With the lock held: frees `s` when nothing holds it any more (trace line
// "release shm=<id>" for a DMA-BUF registration, "shm_free shm=<id>" for
// the others).
void shm_drop_if_unheld(Shm *s);

}  // namespace tee
}  // namespace preload
}  // namespace norv_sim

#endif
