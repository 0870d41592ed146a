#!/usr/bin/env bash
# units_test.sh SOURCE_DIR TAVIKCTL: the systemd units that run tavikctl, as
# systemd itself reads them: `systemd-analyze verify` says nothing of them
# (no unknown key, no bad value), and `systemd-analyze security` rates each
# below 4 (OK or better): its own user, no capabilities, no root. Each unit
# is checked as a copy whose ExecStart names the built tool. Skipped (77)
# where systemd-analyze is missing or cannot read units offline.
set -uo pipefail
source_dir=$1 tool=$2
units=("$source_dir/tools/tavikctl/ship/tavik-ship@.service" "$source_dir"/tools/tavikctl/collector/*.service)
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (package systemd)"; exit 77; }
systemd-analyze security --help 2>/dev/null | grep -q -- '--offline' ||
    { echo "SKIP: this systemd-analyze cannot rate units offline (systemd 250 or later)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
fault() { echo "FAIL: $*"; faults=$((faults + 1)); }
for unit in "${units[@]}"; do
    name=$(basename "$unit")
    sed "s#/usr/bin/tavikctl#$tool#g" "$unit" >"$work/$name"
    grep -q "$tool" "$work/$name" || fault "$name does not run /usr/bin/tavikctl"
    out=$(systemd-analyze verify --man=no "$work/$name" 2>&1)
    [[ $? == 0 && -z $out ]] || fault "systemd-analyze verify $name: $out"
    for key in DynamicUser=yes CapabilityBoundingSet= NoNewPrivileges=yes ProtectSystem=strict; do
        grep -qx "$key" "$unit" || fault "$name lacks $key"
    done
    ! grep -Eq '^(User=root|AmbientCapabilities=.+)' "$unit" || fault "$name runs as root or with capabilities"
    rating=$(systemd-analyze security --offline=yes "$work/$name" 2>&1 | sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
    echo "$name: exposure $rating (systemd-analyze security --offline=yes)"
    [[ -n $rating ]] && awk -v r="$rating" 'BEGIN { exit !(r < 4) }' || fault "$name rated ${rating:-nothing}, not below 4"
done
echo "units: ${#units[@]} checked, $faults faults"
[[ $faults == 0 ]]
