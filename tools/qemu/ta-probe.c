// SPDX-License-Identifier: BSD-2-Clause
/*
 * norv_qemu_ta_probe: asks the secure video trusted application, straight
 * through libteec, for what it must refuse, and checks the exact answer
 * (result and origin). Runs in the QEMU guest (tools/qemu/guest-tests.sh).
 *
 *   norv_qemu_ta_probe normal-world       decrypt and firmware outputs in
 *                                         normal-world memory: BAD_PARAMETERS
 *                                         from the application
 *   norv_qemu_ta_probe load-fw <file> <result>
 *                                         command 0 with /lib/firmware/<file>
 *                                         into a protected buffer answers
 *                                         <result> (hex) from the application
 *                                         (any origin for 0)
 *   norv_qemu_ta_probe dump product|test  a decrypted frame: refused with
 *                                         ACCESS_DENIED (product) or dumped
 *                                         byte for byte (test); the product
 *                                         build loads the firmware and
 *                                         refuses its buffer, also to a
 *                                         session that did not load it; the
 *                                         test build refuses to load it with
 *                                         ACCESS_DENIED and writes neither
 *                                         the descriptor nor the buffer
 *
 * One line per case, "ok <case>: ..." or "FAIL <case>: ..."; exit status 0
 * when every case answered as expected, 1 otherwise, 2 for a usage error.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tee_client_api.h>
#include <tee_client_api_extensions.h>

#include <norv_secvid_ca.h>

#define FW_BUFFER_SIZE NORV_SECVID_FW_BUFFER_SIZE
#define FRAME_SIZE (1024 * 1024)
#define IV_SIZE 16
#define PLAIN_LEN 4096
#define DESC_SIZE 96

static const TEEC_UUID ta_uuid = NORV_SECVID_TA_UUID;
static TEEC_Context ctx;
static TEEC_Session sess;
static int failures;

static void report(int ok, const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void report(int ok, const char *name, const char *fmt, ...)
{
	va_list ap;

	printf("%s %s: ", ok ? "ok" : "FAIL", name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	if (!ok)
		failures++;
}

static const char *origin_name(uint32_t origin)
{
	switch (origin) {
	case TEEC_ORIGIN_API:
		return "the client API";
	case TEEC_ORIGIN_COMMS:
		return "the communication stack";
	case TEEC_ORIGIN_TEE:
		return "the TEE";
	case TEEC_ORIGIN_TRUSTED_APP:
		return "the trusted application";
	default:
		return "an unknown origin";
	}
}

static void open_session(void)
{
	uint32_t origin = 0;
	TEEC_Result res = TEEC_InitializeContext(NULL, &ctx);

	if (res != TEEC_SUCCESS) {
		printf("FAIL setup: TEEC_InitializeContext 0x%08x\n", res);
		exit(1);
	}
	res = TEEC_OpenSession(&ctx, &sess, &ta_uuid, TEEC_LOGIN_PUBLIC, NULL, NULL, &origin);
	if (res != TEEC_SUCCESS) {
		printf("FAIL setup: TEEC_OpenSession 0x%08x from %s\n", res, origin_name(origin));
		exit(1);
	}
}

static void close_session(void)
{
	TEEC_CloseSession(&sess);
	TEEC_FinalizeContext(&ctx);
}

/* A buffer of `heap` registered with the TEE; exits when either step fails. */
static int protected_buffer(const char *heap, size_t size, TEEC_SharedMemory *shm)
{
	int fd = norv_dma_malloc_buffer(heap, size);
	TEEC_Result res;

	if (fd < 0) {
		printf("FAIL setup: no buffer of %zu bytes from %s\n", size, heap);
		exit(1);
	}
	memset(shm, 0, sizeof(*shm));
	shm->size = size;
	shm->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
	res = TEEC_RegisterSharedMemoryFileDescriptor(&ctx, shm, fd);
	if (res != TEEC_SUCCESS) {
		printf("FAIL setup: registering a buffer of %s: 0x%08x\n", heap, res);
		exit(1);
	}
	return fd;
}

static TEEC_Result invoke(uint32_t cmd, TEEC_Operation *op, uint32_t *origin)
{
	*origin = 0;
	op->started = 1;
	return TEEC_InvokeCommand(&sess, cmd, op, origin);
}

static void expect(const char *name, TEEC_Result res, uint32_t origin, TEEC_Result want)
{
	if (res == want && (want == TEEC_SUCCESS || origin == TEEC_ORIGIN_TRUSTED_APP))
		report(1, name, "0x%08x from %s", res, origin_name(origin));
	else
		report(0, name, "0x%08x from %s, expected 0x%08x from the trusted application", res,
		       origin_name(origin), want);
}

/* IV (zero) and PLAIN_LEN bytes of ciphertext; what they decrypt to does not matter here. */
static uint8_t bitstream[IV_SIZE + PLAIN_LEN];

/*
 * Command 1 of the content vector into `out`, all of whose size is offered:
 * `want` is the result, and on success the plaintext's length comes back.
 */
static void decrypt_into(const char *name, TEEC_SharedMemory *out, uint8_t *enc, size_t enc_len, TEEC_Result want)
{
	TEEC_Operation op = { 0 };
	uint32_t origin;
	TEEC_Result res;

	op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
	op.params[0].tmpref.buffer = enc;
	op.params[0].tmpref.size = enc_len;
	op.params[1].memref.parent = out;
	op.params[1].memref.size = out->size;
	res = invoke(NORV_SECVID_CMD_DECRYPT_BITSTREAM, &op, &origin);
	expect(name, res, origin, want);
	if (res == TEEC_SUCCESS && op.params[2].value.a != enc_len - IV_SIZE)
		report(0, name, "%u bytes, expected %zu", op.params[2].value.a, enc_len - IV_SIZE);
}

static int normal_world(void)
{
	static uint8_t normal[FW_BUFFER_SIZE];
	static uint8_t desc[DESC_SIZE];
	TEEC_SharedMemory shared = { .size = PLAIN_LEN, .flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT };
	TEEC_SharedMemory frame;
	TEEC_Operation op;
	uint32_t origin;
	TEEC_Result res;
	int fd;

	open_session();
	memset(normal, 0xa5, sizeof(normal));

	memset(&op, 0, sizeof(op));
	op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
	op.params[0].tmpref.buffer = bitstream;
	op.params[0].tmpref.size = sizeof(bitstream);
	op.params[1].tmpref.buffer = normal;
	op.params[1].tmpref.size = PLAIN_LEN;
	res = invoke(NORV_SECVID_CMD_DECRYPT_BITSTREAM, &op, &origin);
	expect("decrypt-into-temporary-memory", res, origin, TEEC_ERROR_BAD_PARAMETERS);

	if (TEEC_AllocateSharedMemory(&ctx, &shared) != TEEC_SUCCESS) {
		printf("FAIL setup: TEEC_AllocateSharedMemory\n");
		exit(1);
	}
	decrypt_into("decrypt-into-shared-memory", &shared, bitstream, sizeof(bitstream), TEEC_ERROR_BAD_PARAMETERS);
	TEEC_ReleaseSharedMemory(&shared);

	/* The firmware's plaintext must not reach normal-world memory either (the image need not be valid). */
	memset(&op, 0, sizeof(op));
	op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
	op.params[0].tmpref.buffer = bitstream;
	op.params[0].tmpref.size = sizeof(bitstream);
	op.params[1].tmpref.buffer = normal;
	op.params[1].tmpref.size = FW_BUFFER_SIZE;
	op.params[2].tmpref.buffer = desc;
	op.params[2].tmpref.size = DESC_SIZE;
	res = invoke(NORV_SECVID_CMD_LOAD_FW, &op, &origin);
	expect("firmware-into-temporary-memory", res, origin, TEEC_ERROR_BAD_PARAMETERS);

	for (size_t i = 0; i < sizeof(normal); i++) {
		if (normal[i] != 0xa5) {
			report(0, "normal-world-untouched", "byte %zu of the normal-world output was written", i);
			break;
		}
	}

	/* The same decrypt into protected memory: the refusals above were for where the output lay. */
	fd = protected_buffer(NORV_SECVID_HEAP_VPU_PROTECTED, FRAME_SIZE, &frame);
	decrypt_into("decrypt-into-protected-memory", &frame, bitstream, sizeof(bitstream), TEEC_SUCCESS);
	TEEC_ReleaseSharedMemory(&frame);
	norv_dma_free_buffer(fd);
	close_session();
	return failures ? 1 : 0;
}

static uint8_t *read_file(const char *path, size_t *len)
{
	static uint8_t image[NORV_SECVID_FW_MAX_IMAGE_SIZE + 1];
	FILE *f = fopen(path, "rb");

	if (!f) {
		printf("FAIL setup: %s: %s\n", path, strerror(errno));
		exit(1);
	}
	*len = fread(image, 1, sizeof(image), f);
	fclose(f);
	if (*len == 0 || *len > NORV_SECVID_FW_MAX_IMAGE_SIZE) {
		printf("FAIL setup: %s: %zu bytes\n", path, *len);
		exit(1);
	}
	return image;
}

/* Command 0 of `file` into the registered firmware buffer `fw`, with the descriptor as the caller filled it. */
static TEEC_Result load_fw(const char *file, TEEC_SharedMemory *fw, uint32_t *origin, uint8_t desc[DESC_SIZE])
{
	char path[128];
	TEEC_Operation op = { 0 };
	size_t len;
	uint8_t *image;

	snprintf(path, sizeof(path), "/lib/firmware/%s", file);
	image = read_file(path, &len);
	op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
	op.params[0].tmpref.buffer = image;
	op.params[0].tmpref.size = len;
	op.params[1].memref.parent = fw;
	op.params[1].memref.size = FW_BUFFER_SIZE;
	op.params[2].tmpref.buffer = desc;
	op.params[2].tmpref.size = DESC_SIZE;
	return invoke(NORV_SECVID_CMD_LOAD_FW, &op, origin);
}

static int load_fw_case(const char *file, const char *want_text)
{
	TEEC_SharedMemory fw;
	uint8_t desc[DESC_SIZE] = { 0 };
	uint32_t origin;
	char *end;
	unsigned long want = strtoul(want_text, &end, 16);
	TEEC_Result res;
	int fd;

	if (*end || end == want_text) {
		fprintf(stderr, "norv_qemu_ta_probe: not a hex result: %s\n", want_text);
		return 2;
	}
	open_session();
	fd = protected_buffer(NORV_SECVID_HEAP_VPU_PRIVATE, FW_BUFFER_SIZE, &fw);
	res = load_fw(file, &fw, &origin, desc);
	expect(file, res, origin, (TEEC_Result)want);
	TEEC_ReleaseSharedMemory(&fw);
	norv_dma_free_buffer(fd);
	close_session();
	return failures ? 1 : 0;
}

/* Command 3 of the first `len` bytes of `frame` into dst (filled with 0x5a first). */
static TEEC_Result dump(TEEC_SharedMemory *frame, size_t len, uint8_t *dst, uint32_t *origin, uint32_t *count)
{
	TEEC_Operation op = { 0 };
	TEEC_Result res;

	memset(dst, 0x5a, len);
	op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
	op.params[0].memref.parent = frame;
	op.params[0].memref.size = len;
	op.params[1].tmpref.buffer = dst;
	op.params[1].tmpref.size = len;
	res = invoke(NORV_SECVID_CMD_DUMP_DATA, &op, origin);
	*count = op.params[2].value.a;
	return res;
}

static int untouched(const uint8_t *p, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (p[i] != 0x5a)
			return 0;
	return 1;
}

/*
 * The content vector (IV, then ciphertext) and its plaintext, made on the
 * host by the simulator's tools.
 */
static int dump_case(const char *build)
{
	static uint8_t dst[FRAME_SIZE];
	static uint8_t plain[FRAME_SIZE];
	TEEC_SharedMemory frame, fw;
	uint8_t desc[DESC_SIZE];
	uint32_t origin, count;
	int product = strcmp(build, "product") == 0;
	TEEC_Result res;
	size_t enc_len, plain_len;
	uint8_t *enc;
	FILE *f;
	int frame_fd, fw_fd;

	if (!product && strcmp(build, "test") != 0) {
		fprintf(stderr, "norv_qemu_ta_probe: dump product|test\n");
		return 2;
	}
	f = fopen("/norv/vectors/content.plain", "rb");
	plain_len = f ? fread(plain, 1, sizeof(plain), f) : 0;
	if (f)
		fclose(f);
	enc = malloc(IV_SIZE + plain_len);
	f = fopen("/norv/vectors/content.enc", "rb");
	enc_len = f && enc ? fread(enc, 1, IV_SIZE + plain_len, f) : 0;
	if (f)
		fclose(f);
	if (!plain_len || enc_len != IV_SIZE + plain_len) {
		printf("FAIL setup: the content vectors in /norv/vectors\n");
		return 1;
	}

	open_session();
	frame_fd = protected_buffer(NORV_SECVID_HEAP_VPU_PROTECTED, FRAME_SIZE, &frame);
	decrypt_into("decrypt-frame", &frame, enc, enc_len, TEEC_SUCCESS);

	res = dump(&frame, plain_len, dst, &origin, &count);
	if (product) {
		expect("dump-decrypted-frame-refused", res, origin, TEEC_ERROR_ACCESS_DENIED);
		if (!untouched(dst, plain_len))
			report(0, "dump-decrypted-frame-refused", "the destination was written");
	} else if (res != TEEC_SUCCESS || count != plain_len || memcmp(dst, plain, plain_len) != 0) {
		report(0, "dump-decrypted-frame", "0x%08x from %s, %u bytes, %s", res, origin_name(origin), count,
		       memcmp(dst, plain, plain_len) ? "not the plaintext" : "the plaintext");
	} else {
		report(1, "dump-decrypted-frame", "%u bytes, the plaintext", count);
	}

	fw_fd = protected_buffer(NORV_SECVID_HEAP_VPU_PRIVATE, FW_BUFFER_SIZE, &fw);
	if (product) {
		/* The product build loads the firmware and hands no buffer back, the firmware's in any session included. */
		memset(desc, 0, DESC_SIZE);
		res = load_fw("vpu_fw.bin", &fw, &origin, desc);
		expect("load-firmware", res, origin, TEEC_SUCCESS);
		for (int other = 0; other < 2; other++) {
			const char *name = other ? "dump-firmware-from-another-session-refused" : "dump-firmware-refused";
			TEEC_Session loader = sess;

			if (other &&
			    TEEC_OpenSession(&ctx, &sess, &ta_uuid, TEEC_LOGIN_PUBLIC, NULL, NULL, &origin) != TEEC_SUCCESS) {
				report(0, name, "no second session");
				break;
			}
			res = dump(&fw, FRAME_SIZE, dst, &origin, &count);
			if (res == TEEC_SUCCESS || !untouched(dst, FRAME_SIZE))
				report(0, name, "0x%08x from %s, %u bytes: the firmware buffer was dumped", res,
				       origin_name(origin), count);
			else
				report(1, name, "0x%08x from %s", res, origin_name(origin));
			if (other) {
				TEEC_CloseSession(&sess);
				sess = loader;
			}
		}
	} else {
		/*
		 * The bring-up build dumps, so it loads no firmware: the real image
		 * into the 4 MiB buffer is refused before either output is
		 * touched. The buffer holds the frame's plaintext beforehand, where
		 * the firmware would land, and is dumped afterwards; every byte of
		 * the descriptor, its out fields included, goes as 0xc3.
		 */
		decrypt_into("decrypt-into-firmware-buffer", &fw, enc, enc_len, TEEC_SUCCESS);
		memset(desc, 0xc3, DESC_SIZE);
		res = load_fw("vpu_fw.bin", &fw, &origin, desc);
		expect("load-firmware-refused", res, origin, TEEC_ERROR_ACCESS_DENIED);
		size_t i = 0;
		while (i < DESC_SIZE && desc[i] == 0xc3)
			i++;
		if (i < DESC_SIZE)
			report(0, "load-firmware-refused-descriptor-as-sent", "byte %zu is 0x%02x, sent as 0xc3", i, desc[i]);
		else
			report(1, "load-firmware-refused-descriptor-as-sent", "all %d bytes as sent", DESC_SIZE);
		res = dump(&fw, plain_len, dst, &origin, &count);
		if (res != TEEC_SUCCESS || count != plain_len || memcmp(dst, plain, plain_len) != 0)
			report(0, "load-firmware-refused-buffer-as-before", "0x%08x from %s, %u bytes, %s", res,
			       origin_name(origin), count,
			       memcmp(dst, plain, plain_len) ? "not the plaintext put there" : "the plaintext put there");
		else
			report(1, "load-firmware-refused-buffer-as-before", "its first %u bytes still the plaintext put there",
			       count);
	}

	TEEC_ReleaseSharedMemory(&fw);
	TEEC_ReleaseSharedMemory(&frame);
	norv_dma_free_buffer(fw_fd);
	norv_dma_free_buffer(frame_fd);
	close_session();
	free(enc);
	return failures ? 1 : 0;
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc == 2 && strcmp(argv[1], "normal-world") == 0)
		return normal_world();
	if (argc == 4 && strcmp(argv[1], "load-fw") == 0)
		return load_fw_case(argv[2], argv[3]);
	if (argc == 3 && strcmp(argv[1], "dump") == 0)
		return dump_case(argv[2]);
	fprintf(stderr, "usage: norv_qemu_ta_probe normal-world | load-fw <file> <result> | dump product|test\n");
	return 2;
}
