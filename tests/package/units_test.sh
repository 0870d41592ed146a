#!/usr/bin/env bash
# units_test.sh SOURCE_DIR TAVIKCTL: the systemd units that run tavikctl, as
# systemd itself reads them: `systemd-analyze verify` says nothing of them
# (no unknown key, no bad value), and `systemd-analyze security` rates each
# below 4 (OK or better): its own user, no capabilities, no root. Each unit
# is checked as a copy whose ExecStart names the built tool. Skipped (77)
# where systemd-analyze is missing or cannot read units offline.
# Then, as root where setfacl and setpriv are at hand, docs/install.md's way
# of letting the units' group read the log folder: a user with that group
# reads every generation, also those the agent writes and rotates after;
# without it, none.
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
# The recipe of docs/install.md, with a group number in place of tavik-log.
if [[ $(id -u) == 0 ]] && command -v setfacl >/dev/null && command -v setpriv >/dev/null; then
    gid=64913 log=$work/store
    chmod 0711 "$work"  # the way to the folder, as /var/log is
    mkdir -m 0750 "$log"
    line() { printf '(T:00000001)[12-31 08:00:00:000] %s\n' "$1"; }
    line before >"$log/zalmsnmp.log.1"
    line current >"$log/zalmsnmp.log"
    grep -q 'setfacl -m g:tavik-log:rx -m d:g:tavik-log:r /var/log/store' "$source_dir/docs/install.md" ||
        fault "docs/install.md no longer gives the setfacl commands this test follows"
    if setfacl -m "g:$gid:rx" -m "d:g:$gid:r" "$log" 2>"$work/acl.err" &&
        setfacl -m "g:$gid:r" "$log"/zalmsnmp.log*; then
        # The agent, as root with umask 077: a rotation, then the library
        # begins a new file and writes a line to it.
        (umask 077 && "$tool" rotate "$log/zalmsnmp.log" >/dev/null &&
            "$tool" --log "$log" ready >/dev/null 2>&1) || fault "the library did not log into $log"
        as_shipper=(setpriv --reuid=65534 --regid=65534 --groups="$gid")
        out=$("${as_shipper[@]}" "$tool" log "$log" 2>&1)
        [[ $out == "$(line before; line current)"$'\n'*"] tavikctl ready: status 0, "* ]] ||
            fault "the group does not read the log folder: $out"
        out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" log "$log" 2>&1)
        [[ $? != 0 ]] || fault "a user without the group reads the log folder: $out"
        echo "log folder: read through the group's ACL, also after a rotation"
    else
        echo "SKIP: the log folder's ACL: this file system takes none ($(cat "$work/acl.err"))"
    fi
else
    echo "SKIP: the log folder's ACL: needs root, setfacl (package acl) and setpriv"
fi
echo "units: ${#units[@]} checked, $faults faults"
[[ $faults == 0 ]]
