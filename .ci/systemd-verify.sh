#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the installed systemd unit of the daemon: a product build is
# installed into a staging root (prefix /usr, DESTDIR), then
#   - systemd-analyze verify must accept the unit without a single message
#     (unknown keys, bad values and a missing ExecStart program all print one);
#   - the programs that ExecStart names exist: stdbuf on this system (the
#     first word, which verify checks too) and the daemon in the staging root
#     (an argument of stdbuf, which verify cannot see);
#   - systemd-analyze security --offline must rate the sandbox's exposure at
#     1.5 or lower (of 10), so that a loosened sandbox fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NORV_BUILD_DIR:-build-systemd}
work=$(mktemp -d /tmp/norv-systemd.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "systemd-verify: $*" >&2; exit 1; }

cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" --target norv_secvid_daemon >/dev/null
DESTDIR=$work cmake --install "$build" --component runtime >/dev/null
unit=$work/usr/lib/systemd/system/norv_secvid_daemon.service
[ -f "$unit" ] || fail "the unit was not installed"

out=$(systemd-analyze verify "$unit" 2>&1) || fail "verify failed: $out"
[ -z "$out" ] || fail "verify reported: $out"

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a words <<<"$exec_start"
[ "${words[0]}" = /usr/bin/stdbuf ] && [ "${words[1]}" = -oL ] || fail "ExecStart does not run stdbuf -oL: $exec_start"
[ -x "${words[0]}" ] || fail "${words[0]} is missing"
[ -x "$work${words[2]}" ] && [ "$(basename "${words[2]}")" = norv_secvid_daemon ] ||
  fail "ExecStart names ${words[2]}, which the install did not provide"

security=$(systemd-analyze security --offline=yes --threshold=15 "$unit" 2>&1) ||
  fail "exposure above 1.5: $(printf '%s\n' "$security" | grep -E '✗|Overall')"
printf '%s\n' "$security" | grep 'Overall exposure'
echo "systemd-verify: ok"
