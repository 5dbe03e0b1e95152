// SPDX-License-Identifier: BSD-2-Clause
/*
 * norv_qemu_player: a video client's loop over libnorv_secvid_ca on the QEMU
 * board. In one session, <rounds> times: allocate a frame of <size> bytes
 * from /dev/dma_heap/vpu_protected, decrypt a bitstream into it, close it.
 * The board's protected pool is 64 MiB, so the loop runs it dry unless the
 * library lets the closed frames go.
 *
 *   norv_qemu_player <rounds> <size>
 *
 * Prints "rounds=<n> frames=<size>" after the last round and exits 0; on the
 * first failure, names the round and what failed and exits 1.
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <norv_secvid_ca.h>

#define BITSTREAM_LEN (16 + 4096) /* IV, then ciphertext */

int main(int argc, char **argv)
{
	unsigned long rounds, size;
	norv_secvid_context *session;
	uint8_t zeros[BITSTREAM_LEN] = { 0 };
	int in_fd;

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc != 3 || (rounds = strtoul(argv[1], NULL, 0)) == 0 || (size = strtoul(argv[2], NULL, 0)) < BITSTREAM_LEN) {
		fprintf(stderr, "usage: norv_qemu_player <rounds> <frame size, at least %d>\n", BITSTREAM_LEN);
		return 2;
	}
	in_fd = memfd_create("bitstream", MFD_CLOEXEC);
	if (in_fd < 0 || write(in_fd, zeros, sizeof(zeros)) != (ssize_t)sizeof(zeros)) {
		perror("norv_qemu_player: bitstream");
		return 1;
	}
	session = norv_secvid_open_session();
	if (!session) {
		printf("player: no session\n");
		return 1;
	}
	for (unsigned long i = 1; i <= rounds; i++) {
		norv_secvid_bitstream_req req = { .in_fd = in_fd, .in_len = BITSTREAM_LEN, .out_size = size };

		req.out_fd = norv_dma_malloc_buffer(NORV_SECVID_HEAP_VPU_PROTECTED, size);
		if (req.out_fd < 0) {
			printf("player: round %lu of %lu: allocating %lu bytes from %s failed\n", i, rounds, size,
			       NORV_SECVID_HEAP_VPU_PROTECTED);
			return 1;
		}
		if (norv_secvid_send_command(session, NORV_SECVID_CMD_DECRYPT_BITSTREAM, &req) != 0 ||
		    req.out_len != BITSTREAM_LEN - 16) {
			printf("player: round %lu of %lu: decrypt failed (out_len=%llu)\n", i, rounds,
			       (unsigned long long)req.out_len);
			return 1;
		}
		norv_dma_free_buffer(req.out_fd);
	}
	norv_secvid_close_session(session);
	close(in_fd);
	printf("rounds=%lu frames=%lu\n", rounds, size);
	return 0;
}
