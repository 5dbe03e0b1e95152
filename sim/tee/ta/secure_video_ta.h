/* SPDX-License-Identifier: BSD-2-Clause */
// Where the stand-in libteec finds the trusted application's entry; it
// goes with the stand-in.
#ifndef NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H
#define NORV_SIM_TEE_TA_SECURE_VIDEO_TA_H

#include "../trusted_app.h"

#endif
