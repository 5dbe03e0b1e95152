#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Fails unless every tracked source, script and build file names its
# license with an "SPDX-License-Identifier:" line in its first 10 lines, and
# lists those that do not. Covered: C and C++ sources and headers, CMake
# files, configure templates (*.in), shell and Python scripts and any other
# file with a #! line, udev rules and debian/rules. Documentation, data and
# the packaging's own metadata (debian/control, copyright, changelog) are
# not; LICENSE holds the text that the identifiers name.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while IFS= read -r -d '' f; do
  case "$f" in
    *.c | *.cc | *.cpp | *.h | *.hpp | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.in | *.sh | *.py | *.rules | debian/rules) ;;
    *) [ "$(head -c 2 "$f")" = '#!' ] || continue ;;
  esac
  head -n 10 "$f" | grep -q 'SPDX-License-Identifier:' || missing+=("$f")
done < <(git ls-files -z)

if [ ${#missing[@]} -gt 0 ]; then
  echo "spdx-check: ${#missing[@]} files without an SPDX-License-Identifier: line:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "spdx-check: ok"
