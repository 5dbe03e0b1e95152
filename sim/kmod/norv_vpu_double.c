// SPDX-License-Identifier: GPL-2.0 OR BSD-2-Clause
/*
 * A stand-in for a VPU kernel driver, to test norv_secvid_daemon against a
 * real kernel: its uevents, sysfs and dma_buf_get() (docs/driver-interface.md).
 *
 * It owns the platform device "norv-vpu" (/sys/devices/platform/norv-vpu):
 *
 *   request   (write) raises a KOBJ_ADD uevent on the device carrying the
 *             whitespace-separated KEY=value words written, e.g.
 *             "TYPE=firmware FIRMWARE=vpu_fw.bin.enc NUMCORES=2";
 *             at most REQUEST_MAX_LEN bytes and REQUEST_MAX_KEYS words,
 *             else EINVAL, so that the uevent always fits its buffer
 *   firmware  (write) the daemon's 20-byte firmware reply
 *   memory    (write) the daemon's 4-byte memory reply
 *   hardware  (write) the daemon's 4-byte hardware reply
 *
 * Each reply attribute checks what is written as a driver must: the whole
 * reply in one write, and for firmware and memory a descriptor that
 * dma_buf_get() takes in the writer's file table, whose reference the
 * double keeps until the next accepted reply or unload. A refused write
 * changes nothing but the text. Reading a reply attribute shows what the
 * last reply carried ("replies=<n> ..."), or why the last write was refused
 * ("error=..."), and the size of the buffer the double holds ("held=<n>").
 */
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>

MODULE_IMPORT_NS("DMA_BUF");

#define REQUEST_MAX_KEYS 8
/*
 * kobject_uevent_env() builds the whole environment in UEVENT_BUFFER_SIZE
 * (2048) bytes and WARNs when it does not fit. Its own keys (ACTION,
 * DEVPATH, SUBSYSTEM, MODALIAS, SEQNUM) take under 160 of them here.
 */
#define REQUEST_MAX_LEN 1024

struct firmware_reply {
	s32 fd;
	u64 l2pages;
	u32 major;
	u32 minor;
} __packed;

struct reply_record {
	unsigned int replies;	/* accepted replies so far */
	char last[160];		/* what the last write carried, or why it was refused */
	struct dma_buf *buf;	/* the reference taken in store() */
};

static DEFINE_MUTEX(lock);
static struct reply_record firmware_rec, memory_rec, hardware_rec;
static struct platform_device *vpu;

/* An accepted reply's buffer (or none) takes the place of the one held before. */
static __printf(3, 4) void accept(struct reply_record *rec, struct dma_buf *buf, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(rec->last, sizeof(rec->last), fmt, ap);
	va_end(ap);
	rec->replies++;
	if (rec->buf)
		dma_buf_put(rec->buf);
	rec->buf = buf;
}

/* A refused write keeps the buffer of the last accepted reply. */
static __printf(2, 3) void refuse(struct reply_record *rec, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(rec->last, sizeof(rec->last), fmt, ap);
	va_end(ap);
}

static ssize_t show_record(struct reply_record *rec, char *out)
{
	ssize_t n;

	mutex_lock(&lock);
	n = sysfs_emit(out, "replies=%u %s held=%zu\n", rec->replies, rec->last[0] ? rec->last : "none",
		       rec->buf ? rec->buf->size : 0);
	mutex_unlock(&lock);
	return n;
}

/* dma_buf_get() in the writer's context: the descriptor is valid only until its write returns. */
static struct dma_buf *take_buffer(struct reply_record *rec, s32 fd)
{
	struct dma_buf *buf = dma_buf_get(fd);

	if (IS_ERR(buf)) {
		refuse(rec, "error=fd %d is no dma-buf (%ld)", fd, PTR_ERR(buf));
		return NULL;
	}
	return buf;
}

static ssize_t firmware_store(struct device *dev, struct device_attribute *attr, const char *data, size_t count)
{
	struct firmware_reply r;
	struct dma_buf *buf;
	ssize_t ret = -EINVAL;

	mutex_lock(&lock);
	if (count != sizeof(r)) {
		refuse(&firmware_rec, "error=length %zu", count);
		goto out;
	}
	memcpy(&r, data, sizeof(r));
	buf = take_buffer(&firmware_rec, r.fd);
	if (!buf) {
		ret = -EBADF;
		goto out;
	}
	accept(&firmware_rec, buf, "fd=%d size=%zu l2pages=%llu major=%u minor=%u", r.fd, buf->size,
	       (unsigned long long)r.l2pages, r.major, r.minor);
	ret = count;
out:
	mutex_unlock(&lock);
	return ret;
}

static ssize_t memory_store(struct device *dev, struct device_attribute *attr, const char *data, size_t count)
{
	struct dma_buf *buf;
	ssize_t ret = -EINVAL;
	s32 fd;

	mutex_lock(&lock);
	if (count != sizeof(fd)) {
		refuse(&memory_rec, "error=length %zu", count);
		goto out;
	}
	memcpy(&fd, data, sizeof(fd));
	buf = take_buffer(&memory_rec, fd);
	if (!buf) {
		ret = -EBADF;
		goto out;
	}
	accept(&memory_rec, buf, "fd=%d size=%zu exporter=%s", fd, buf->size, buf->exp_name);
	ret = count;
out:
	mutex_unlock(&lock);
	return ret;
}

static ssize_t hardware_store(struct device *dev, struct device_attribute *attr, const char *data, size_t count)
{
	ssize_t ret = -EINVAL;
	s32 result;

	mutex_lock(&lock);
	if (count != sizeof(result)) {
		refuse(&hardware_rec, "error=length %zu", count);
		goto out;
	}
	memcpy(&result, data, sizeof(result));
	accept(&hardware_rec, NULL, "result=%d", result);
	ret = count;
out:
	mutex_unlock(&lock);
	return ret;
}

static ssize_t firmware_show(struct device *dev, struct device_attribute *attr, char *out)
{
	return show_record(&firmware_rec, out);
}

static ssize_t memory_show(struct device *dev, struct device_attribute *attr, char *out)
{
	return show_record(&memory_rec, out);
}

static ssize_t hardware_show(struct device *dev, struct device_attribute *attr, char *out)
{
	return show_record(&hardware_rec, out);
}

static ssize_t request_store(struct device *dev, struct device_attribute *attr, const char *data, size_t count)
{
	char *envp[REQUEST_MAX_KEYS + 1] = { };
	char *text, *cursor, *word;
	int n = 0, ret;

	if (count > REQUEST_MAX_LEN)
		return -EINVAL;
	text = kstrndup(data, count, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	cursor = text;
	while ((word = strsep(&cursor, " \t\n")) != NULL) {
		if (!*word)
			continue;
		if (n == REQUEST_MAX_KEYS || !strchr(word, '=')) {
			kfree(text);
			return -EINVAL;
		}
		envp[n++] = word;
	}
	ret = kobject_uevent_env(&dev->kobj, KOBJ_ADD, envp);
	kfree(text);
	return ret ? ret : count;
}

static DEVICE_ATTR_RW(firmware);
static DEVICE_ATTR_RW(memory);
static DEVICE_ATTR_RW(hardware);
static DEVICE_ATTR_WO(request);

static struct attribute *vpu_attrs[] = {
	&dev_attr_firmware.attr,
	&dev_attr_memory.attr,
	&dev_attr_hardware.attr,
	&dev_attr_request.attr,
	NULL,
};
ATTRIBUTE_GROUPS(vpu);

static int __init vpu_double_init(void)
{
	int ret;

	vpu = platform_device_alloc("norv-vpu", PLATFORM_DEVID_NONE);
	if (!vpu)
		return -ENOMEM;
	vpu->dev.groups = vpu_groups;
	ret = platform_device_add(vpu);
	if (ret)
		platform_device_put(vpu);
	return ret;
}

static void __exit vpu_double_exit(void)
{
	platform_device_unregister(vpu);
	if (firmware_rec.buf)
		dma_buf_put(firmware_rec.buf);
	if (memory_rec.buf)
		dma_buf_put(memory_rec.buf);
}

module_init(vpu_double_init);
module_exit(vpu_double_exit);
MODULE_DESCRIPTION("VPU driver double for norv_secvid_daemon tests");
MODULE_LICENSE("Dual BSD/GPL");
