#!/usr/bin/env bash
# glibc_versions.sh LIBRARY [NEWEST]: the library loads on a C library as old
# as NEWEST (default 2.28, hosts of that era): every glibc version it needs
# is at most NEWEST, or needed only weakly (the loader then lets it load
# without that version, and the weak references stay null).
set -euo pipefail
library=$1
newest=${2:-2.28}
command -v readelf >/dev/null || { echo "readelf not found" >&2; exit 77; }

needs=$(readelf -V "$library" | sed -n 's/.*Name: \(GLIBC_[0-9.]*\)  Flags: \([A-Za-z| ]*\)  Version.*/\1 \2/p')
[[ -n $needs ]] || { echo "no glibc version needs found in $library" >&2; exit 1; }
status=0
while read -r version flags; do
  number=${version#GLIBC_}
  newer=$(printf '%s\n%s\n' "$number" "$newest" | sort -V | tail -n1)
  if [[ $newer == "$number" && $number != "$newest" && $flags != *WEAK* ]]; then
    echo "needs $version, newer than $newest, not weakly" >&2
    status=1
  fi
  echo "$version ${flags:-none}"
done <<<"$needs"
exit $status
