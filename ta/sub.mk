# SPDX-License-Identifier: BSD-2-Clause
global-incdirs-y += .
global-incdirs_ext-y += $(NORV_TA_PROTOCOL_DIR)
cflags-$(CFG_NORV_SECVID_TA_DUMP) += -DCFG_NORV_SECVID_TA_DUMP=1
srcs-y += secure_video_ta.c
# A build carries the code of one of the two: the bring-up build that of the
# dump, the product build that of the firmware load (secure_video_ta.c).
ifeq ($(CFG_NORV_SECVID_TA_DUMP),y)
srcs-y += cmd_dump_data.c
else
srcs-y += cmd_load_fw.c
endif
srcs-y += cmd_decrypt_bitstream.c
srcs-y += fw_image.c
srcs-y += fw_mac.c
srcs-y += aes_ctr.c
srcs-y += keys.c
