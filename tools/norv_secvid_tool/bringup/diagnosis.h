/* SPDX-License-Identifier: BSD-2-Clause */
/* What went wrong and what to do about it: the two halves of every failure the tool reports. */
#ifndef NORV_SECVID_TOOL_DIAGNOSIS_H
#define NORV_SECVID_TOOL_DIAGNOSIS_H

#include <string>

namespace bringup {

struct Diagnosis {
    std::string cause;
    std::string remedy;  // may be empty
    std::string text() const { return remedy.empty() ? cause : cause + "; " + remedy; }
};

}  // namespace bringup

#endif
