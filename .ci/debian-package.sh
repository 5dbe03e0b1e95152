#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Debian packages (debian/) for arm64 as a Debian 12 cross build
# against Debian's optee-client-dev:arm64, from a copy of the tracked tree:
#   dpkg-buildpackage -aarm64 -Pcross,nocheck -b -us -uc
# then
#   - lintian on the result: no error, and no warning other than those
#     listed below, each with its reason;
#   - dpkg-deb -c: each package holds exactly its files;
#   - dpkg-deb -I: arm64, the library and the daemon depend on libteec1,
#     the -dev package on the library of the same version and on
#     optee-client-dev (and so on libteec1 through both), and the daemon's
#     maintainer scripts enable its unit;
#   - the programs and the library carry no RUNPATH, the unit is the
#     Type=notify one (libsystemd found) and names its documentation in the
#     package, and the udev rule is the tree's.
# Installs what it needs (dpkg's arm64 architecture, the cross toolchain,
# debhelper, lintian and the build dependencies, through apt-get build-dep).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=$(mktemp -d /tmp/norv-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "debian-package: $*" >&2; exit 1; }

# lintian warnings that are expected, and why.
declare -A expected_warnings=(
  [initial-upload-closes-no-bugs]="the packages are built from this tree for board images, not uploaded to Debian: there is no ITP bug to close"
)

# ---- Tools and build dependencies ---------------------------------------------
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-install-recommends)
dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo[@]}" dpkg --add-architecture arm64
"${apt[@]}" update
# What a cross build needs beyond the Build-Depends (as sbuild adds it): the
# cross toolchain, and the arm64 C++ runtime that dpkg-shlibdeps resolves.
"${apt[@]}" install git file binutils dpkg-dev debhelper lintian crossbuild-essential-arm64 libstdc++-12-dev:arm64 >/dev/null

# The tree's files without its build folders and other ignored files, as a
# source package would hold them.
version=$(dpkg-parsechangelog -S Version)
tree=$work/norv-secvid-${version%-*}
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
  tar -xf - -C "$tree"
cd "$tree"
"${apt[@]}" build-dep -aarm64 -Pcross,nocheck ./ >/dev/null

# ---- Build --------------------------------------------------------------------
dpkg-buildpackage -aarm64 -Pcross,nocheck -b -us -uc >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "dpkg-buildpackage failed"; }
cd "$work"
changes=norv-secvid_${version}_arm64.changes
[ -f "$changes" ] || fail "no $changes"
echo "debian-package: built $(sed -n '/^Files:/,$p' "$changes" | grep -o '[^ ]*\.deb' | tr '\n' ' ')"

# ---- lintian --------------------------------------------------------------------
lintian --display-level '>=warning' "$changes" >"$work/lintian.log" 2>&1 || true
status=0
while IFS= read -r line; do
  case "$line" in
    E:*) echo "debian-package: lintian error: $line" >&2; status=1 ;;
    W:*)
      tag=$(sed -E 's/^W: [^ ]+( [a-z]+)?: ([^ ]+).*/\2/' <<<"$line")
      if [ -n "${expected_warnings[$tag]:-}" ]; then
        echo "debian-package: lintian warning, expected: $line (${expected_warnings[$tag]})"
      else
        echo "debian-package: lintian warning without a reason here: $line" >&2; status=1
      fi ;;
  esac
done <"$work/lintian.log"
grep -q '^[EW]:' "$work/lintian.log" || echo "debian-package: lintian: no error, no warning"
[ "$status" -eq 0 ] || fail "lintian: see above"

# ---- Contents and control fields ----------------------------------------------------
ma=usr/lib/aarch64-linux-gnu
files_of() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort; }
check_files() {  # <package> <expected files...>
  local deb=${1}_${version}_arm64.deb got want
  shift
  [ -f "$deb" ] || fail "no $deb"
  got=$(files_of "$deb")
  want=$(printf '%s\n' "$@" | sort)
  [ "$got" = "$want" ] || fail "$deb holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not for arm64"
  echo "debian-package: $deb holds its $# files"
}
depends_on() {  # <package> <pattern of a dependency>
  local deps
  deps=$(dpkg-deb -f "${1}_${version}_arm64.deb" Depends)
  grep -Eq "(^|, )$2( |,|$)" <<<"$deps" || fail "$1 does not depend on $2: $deps"
  echo "debian-package: $1 depends on $(grep -Eo "(^|, )$2[^,]*" <<<"$deps" | sed 's/^, //')"
}

check_files libnorv-secvid-ca1 \
  $ma/libnorv_secvid_ca.so.1 $ma/libnorv_secvid_ca.so.1.0.0 \
  usr/share/doc/libnorv-secvid-ca1/changelog.Debian.gz usr/share/doc/libnorv-secvid-ca1/copyright
check_files libnorv-secvid-ca-dev \
  usr/include/norv_secvid_ca.h usr/include/norv_secvid_ta_protocol.h $ma/libnorv_secvid_ca.so $ma/pkgconfig/norv_secvid_ca.pc \
  $ma/cmake/norv_secvid_ca/norv_secvid_caConfig.cmake $ma/cmake/norv_secvid_ca/norv_secvid_caConfigVersion.cmake \
  $ma/cmake/norv_secvid_ca/norv_secvid_caTargets.cmake $ma/cmake/norv_secvid_ca/norv_secvid_caTargets-none.cmake \
  usr/share/doc/libnorv-secvid-ca-dev/changelog.Debian.gz usr/share/doc/libnorv-secvid-ca-dev/copyright
check_files norv-secvid-daemon \
  usr/sbin/norv_secvid_daemon usr/bin/norv_secvid_tool \
  usr/share/man/man8/norv_secvid_daemon.8.gz usr/share/man/man8/norv_secvid_tool.8.gz \
  lib/systemd/system/norv_secvid_daemon.service lib/udev/rules.d/60-norv-secvid-heaps.rules \
  usr/share/doc/norv-secvid-daemon/driver-interface.md usr/share/doc/norv-secvid-daemon/building-for-a-board.md \
  usr/share/doc/norv-secvid-daemon/changelog.Debian.gz usr/share/doc/norv-secvid-daemon/copyright

depends_on libnorv-secvid-ca1 libteec1
depends_on norv-secvid-daemon libteec1
depends_on norv-secvid-daemon libnorv-secvid-ca1
depends_on libnorv-secvid-ca-dev "libnorv-secvid-ca1 \(= ${version//./\\.}\)"
depends_on libnorv-secvid-ca-dev optee-client-dev
# The -dev package reaches libteec1 through both of these.
dpkg-query -W -f='${Depends}' optee-client-dev:arm64 | grep -Eq '(^|, )libteec1( |,|$)' ||
  fail "optee-client-dev:arm64 does not depend on libteec1"
echo "debian-package: libnorv-secvid-ca-dev reaches libteec1 through optee-client-dev and libnorv-secvid-ca1"
for p in libnorv-secvid-ca1 libnorv-secvid-ca-dev; do
  [ "$(dpkg-deb -f "${p}_${version}_arm64.deb" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
dpkg-deb -I "norv-secvid-daemon_${version}_arm64.deb" postinst | grep -q "deb-systemd-helper.*norv_secvid_daemon.service" ||
  fail "the daemon's postinst does not enable its unit"

# ---- What the files are -------------------------------------------------------------
root=$work/root
for p in libnorv-secvid-ca1 norv-secvid-daemon; do dpkg-deb -x "${p}_${version}_arm64.deb" "$root"; done
for f in $ma/libnorv_secvid_ca.so.1.0.0 usr/sbin/norv_secvid_daemon usr/bin/norv_secvid_tool; do
  file -L "$root/$f" | grep -q 'ARM aarch64' || fail "$f is not AArch64 code"
  ! readelf -d "$root/$f" | grep -Eq 'RUNPATH|RPATH' || fail "$f has a RUNPATH"
done
unit=$root/lib/systemd/system/norv_secvid_daemon.service
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify: $(grep '^Type=' "$unit")"
grep -qx 'ExecStart=/usr/bin/stdbuf -oL /usr/sbin/norv_secvid_daemon' "$unit" || fail "ExecStart: $(grep '^ExecStart=' "$unit")"
doc=$(sed -n 's|^Documentation=file://||p' "$unit")
[ -f "$root$doc" ] || fail "the unit's Documentation=$doc is not in the package"
cmp -s "$root/lib/udev/rules.d/60-norv-secvid-heaps.rules" "$src/udev/60-norv-secvid-heaps.rules" ||
  fail "the packaged udev rule is not udev/60-norv-secvid-heaps.rules"
echo "debian-package: ok"
