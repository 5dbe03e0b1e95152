#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian 12 packages that building and testing need, and only
# those that are missing, and provides OP-TEE's client library (libteec),
# which every build links. Runs apt-get through sudo when not root; without
# root and without sudo it prints the command to run as root and fails.
#   tools/setup/install-deps.sh            build, tests and the demonstration
#   tools/setup/install-deps.sh demo       the demonstration alone (no GoogleTest)
#   tools/setup/install-deps.sh ci         everything CI uses (sanitizers, fuzzing,
#                                    valgrind, aarch64 cross build, systemd and
#                                    udev checks; .ci/debian-package.sh installs
#                                    the packaging tools and arm64 build
#                                    dependencies itself)
#
# OP-TEE's client: on arm64 Debian's optee-client-dev. Debian builds it for
# ARM only, so elsewhere this script builds libteec from Debian's own
# optee-client source package of trixie (4.5, libteec.so.2), fetched with
# apt-get source through a private sources list and state (the machine's apt
# configuration stays as it is), built with Debian's build flags and
# settings, and installed into a prefix of its cache, never into /usr or
# /usr/local:
#   $NORV_OPTEE_CLIENT_CACHE (default /var/cache/norv-optee-client, for users
#   other than root ~/.cache/norv-optee-client)/prefix  include/, lib/
# CMake looks there itself (cmake/TeeBackend.cmake). A later run reuses the
# build while the archive offers the same version, and the cached build when
# the archive cannot be reached. NORV_DEBIAN_MIRROR names the archive.
set -euo pipefail

pkgs=(cmake make gcc g++ pkg-config libssl-dev openssl coreutils libsystemd-dev)
case "${1:-}" in
  demo) ;;
  ci) pkgs+=(libgtest-dev libgmock-dev git clang libclang-rt-14-dev libbenchmark-dev valgrind strace binutils
             g++-aarch64-linux-gnu qemu-user-static systemd udev file) ;;
  *) pkgs+=(libgtest-dev libgmock-dev) ;;
esac
arch=$(dpkg --print-architecture)
if [ "$arch" = arm64 ]; then
  pkgs+=(optee-client-dev)
else
  # apt-get source and dpkg-buildflags; the archive's signing keys.
  pkgs+=(dpkg-dev debian-archive-keyring)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing packages: ${missing[*]}" >&2
      echo "This user is not root and there is no sudo; as root, run:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ "$arch" = arm64 ] && exit 0

# ---- OP-TEE's client from Debian's source package ---------------------------
default_cache=/var/cache/norv-optee-client
[ "$(id -u)" -eq 0 ] || default_cache=${XDG_CACHE_HOME:-$HOME/.cache}/norv-optee-client
cache=${NORV_OPTEE_CLIENT_CACHE:-$default_cache}
mirror=${NORV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie
say() { printf 'optee-client: %s\n' "$*"; }
die() { printf 'optee-client: %s\n' "$*" >&2; exit 1; }

apt_dir=$cache/apt
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial} "$cache/src"
# One run at a time per cache (its apt state is private, without apt's locks).
exec 9>"$cache/.lock"
flock 9
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" >"$apt_dir/sources.list"
touch "$apt_dir/status"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=- -o Dir::Etc::preferences=/dev/null
  -o Dir::Etc::preferencesparts=- -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=$apt_dir/status" -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1)

version=
if apt-get "${apt_opts[@]}" update -qq >"$cache/apt-update.log" 2>&1; then
  version=$(apt-cache "${apt_opts[@]}" showsrc optee-client 2>>"$cache/apt-update.log" |
    awk '/^Version:/ { print $2 }' | sort -V | tail -n1) || version=
fi
if [ -z "$version" ]; then
  # Offline (or no source package): the newest complete build of an earlier
  # run, if there is one.
  version=$(find "$cache" -mindepth 2 -maxdepth 2 -path "$cache/optee-client_*/.done" 2>/dev/null |
    sed 's|.*/optee-client_\([^/]*\)/.done|\1|' | sort -V | tail -n1)
  [ -n "$version" ] || { cat "$cache/apt-update.log" >&2; die "Debian $suite's optee-client source package is not to be had from $mirror, and nothing is cached in $cache"; }
  say "Debian $suite's optee-client source package is not to be had from $mirror; using the cached build of $version"
fi

entry=$cache/optee-client_$version
if [ ! -e "$entry/.done" ]; then
  say "building libteec of Debian's optee-client $version into $entry/prefix"
  rm -rf "$entry" "$cache/src/optee-client_$version"
  mkdir -p "$cache/src/optee-client_$version" "$entry/prefix/include" "$entry/prefix/lib"
  srcdir=$cache/src/optee-client_$version
  (cd "$srcdir" && apt-get "${apt_opts[@]}" source -qq "optee-client=$version" >"$entry.log" 2>&1) ||
    { cat "$entry.log" >&2; die "cannot fetch the source of optee-client $version"; }
  tree=$(find "$srcdir" -mindepth 1 -maxdepth 1 -type d | head -n1)
  # As debian/rules builds it (its CFG_TEE_FS_PARENT_PATH, dpkg-buildflags),
  # libteec only: the project links nothing else of it.
  (cd "$tree" && eval "$(dpkg-buildflags --export=sh)" &&
    make O="$entry/out" build-libteec CFG_TEE_FS_PARENT_PATH=/var/lib/optee-client/data/tee) >>"$entry.log" 2>&1 ||
    { tail -n 30 "$entry.log" >&2; die "the build of libteec failed (log: $entry.log)"; }
  # What its install step copies of libteec.
  cp -d "$entry"/out/libteec/libteec.so* "$entry/prefix/lib/"
  cp "$tree"/libteec/include/*.h "$entry/prefix/include/"
  rm -rf "$entry/out" "$srcdir"
  touch "$entry/.done"
fi
# The prefix that CMake finds, always the current version's.
ln -sfn "optee-client_$version/prefix" "$cache/prefix.new" && mv -T "$cache/prefix.new" "$cache/prefix"
# Builds of versions the archive no longer offers go.
for old in "$cache"/optee-client_*; do
  [ "$old" = "$entry" ] || [ ! -d "$old" ] || rm -rf "$old" "$old.log"
done
say "$(readlink "$entry/prefix/lib/libteec.so") of Debian's optee-client $version in $cache/prefix"
