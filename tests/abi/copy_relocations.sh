#!/usr/bin/env bash
# copy_relocations.sh EXECUTABLE: the executable binds each exported datum of
# the library by a copy relocation (R_386_COPY or R_X86_64_COPY).
set -euo pipefail
relocs=$(readelf -rW "$1")
missing=0
for name in BigBuf DebugFile mutex DebugEnabled; do
  if grep -Eq "R_(386|X86_64)_COPY .* ${name}(@.*)?( \+ 0)?\$" <<<"$relocs"; then
    echo "copy relocation: $name"
  else
    echo "FAIL: no copy relocation for $name"
    missing=1
  fi
done
exit $missing
