/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What check prints of text that the system gave it (heap and device names,
 * process names, paths): valid UTF-8 as it is, so that names in any script
 * stay readable, and every byte that is no part of valid UTF-8, every
 * control character (C0, DEL, C1) and the backslash as "\xNN", as the
 * library's log lines show bytes. The result is always valid UTF-8 without
 * controls, so a terminal line stays one line and a JSON string is valid.
 */
#ifndef NORV_SECVID_TOOL_SHOWN_TEXT_H
#define NORV_SECVID_TOOL_SHOWN_TEXT_H

#include <string>

namespace bringup {

std::string shownText(const std::string &text);

}  // namespace bringup

#endif
