#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the test suite as an unprivileged user (nobody) from a copy of the tree,
# so that the sandbox's user namespace path is exercised as well as root's.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/norv-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$work"
chown -R nobody:nogroup "$work"
chmod 755 "$work"
su -s /bin/bash nobody -c "cd '$work' && cmake -S . -B build >/dev/null &&
  cmake --build build -j$(nproc) >/dev/null && ctest --test-dir build --output-on-failure -j$(nproc)"
