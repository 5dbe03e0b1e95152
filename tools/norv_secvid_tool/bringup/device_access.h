/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What to do when this user may not open a device node: join the group that
 * the node is given to, log in again after joining it, or, for a node that
 * only root may open (mode 0600, group root), give it to a group with a udev
 * rule first: no group membership opens such a node.
 */
#ifndef NORV_SECVID_TOOL_DEVICE_ACCESS_H
#define NORV_SECVID_TOOL_DEVICE_ACCESS_H

#include <string>

namespace bringup {

struct UdevAdvice {
    const char *group;  // the group the rule gives the node to
    const char *rule;   // how to get that rule onto the board
};

/* "/dev/tee0 (mode 0600, owner root, group root)". */
std::string describeNode(const std::string &path);

/* The remedy for a node that this user may not open. */
std::string accessRemedy(const std::string &path, const UdevAdvice &advice);

/* The udev line that gives /dev/tee* to group video, as docs/building-for-a-board.md gives it. */
extern const UdevAdvice kTeeUdevAdvice;
/* The project's installed rule for the protected heaps. */
extern const UdevAdvice kHeapUdevAdvice;

}  // namespace bringup

#endif
