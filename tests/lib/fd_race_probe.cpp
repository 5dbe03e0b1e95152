// SPDX-License-Identifier: BSD-2-Clause
// A program that races on a descriptor number on purpose, as a library that
// fstat()ed numbers its callers may be closing would: one thread asks fstat
// of a number while another allocates DMA-BUFs that land on it and closes
// them again. Under ThreadSanitizer it must be reported (.ci/tsan.sh checks
// that it is), which shows that the simulated platform hides no such call.
// Exit status 0 when the loop ran to its end unreported.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "norv_secvid_ca.h"
#include "norv_sim_platform.h"

int main(int argc, char **argv) {
    if (norv_sim_platform_enter(argc, argv) != 0) return 2;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The number the buffers will take: the lowest free one.
    const int number = norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page);
    if (number < 0) return 2;
    norv_dma_free_buffer(number);

    std::atomic<bool> done{false};
    std::thread asker([&] {
        struct stat st;
        while (!done.load(std::memory_order_relaxed)) (void)fstat(number, &st);
    });
    for (int i = 0; i < 20000; ++i) norv_dma_free_buffer(norv_dma_malloc_buffer(NORV_SIM_HEAP_VPU_PROTECTED, page));
    done = true;
    asker.join();
    std::puts("fd_race_probe: no report");
    return 0;
}
