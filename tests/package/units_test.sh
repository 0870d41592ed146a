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
# Last, where strace, rsyslogd's imrelp and librelp are at hand (and the tool
# is not sanitized, which adds calls of its own): every system call of a
# shipper's run into imrelp across a rotation, a SIGTERM and --status, is
# one the unit's SystemCallFilter lets through.
set -uo pipefail
source_dir=$1 tool=$2
units=("$source_dir/tools/tavikctl/ship/tavik-ship@.service" "$source_dir"/tools/tavikctl/collector/*.service)
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (package systemd)"; exit 77; }
systemd-analyze security --help 2>/dev/null | grep -q -- '--offline' ||
    { echo "SKIP: this systemd-analyze cannot rate units offline (systemd 250 or later)"; exit 77; }
work=$(mktemp -d)
receiver=
trap '[[ -n $receiver ]] && kill -KILL "$receiver" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=../support/tool_harness.sh
source "$(dirname "$0")/../support/tool_harness.sh"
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
# filter_calls UNIT: the system calls the unit's SystemCallFilter lets through.
filter_calls() {
    local set allowed=() denied=()
    expand() {
        systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^ *//' | grep -v '^#\|^$' |
            while read -r n; do if [[ $n == @* ]]; then expand "$n"; else echo "$n"; fi; done
    }
    while read -r set; do
        if [[ $set == '~'* ]]; then denied+=(${set#'~'}); else allowed+=($set); fi
    done < <(sed -n 's/^SystemCallFilter=//p' "$1")
    comm -23 <(for s in "${allowed[@]}"; do expand "$s"; done | sort -u) \
        <(for s in "${denied[@]}"; do expand "$s"; done | sort -u)
}
modules=$(ls -d /usr/lib/*/rsyslog 2>/dev/null | head -1)
bits=$(od -An -tx1 -j4 -N1 "$tool" | tr -d ' ')
relp_dir=$([[ $bits == 01 ]] && echo /usr/lib/i386-linux-gnu || echo /usr/lib/x86_64-linux-gnu)
if [[ ${SANITIZED:-0} == 1 ]]; then
    echo "SKIP: the shipper's system calls: a sanitized tool makes calls of its own"
elif ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null || ! command -v rsyslogd >/dev/null ||
    [[ ! -e $modules/imrelp.so || ! -e $relp_dir/librelp.so.0 ]]; then
    echo "SKIP: the shipper's system calls: needs strace that may trace, rsyslogd with imrelp and librelp"
else
    r=$work/relp
    mkdir -p "$r"/{log,received,spool}
    port=$((20000 + RANDOM % 40000))
    sed -e "s|port=\"2514\"|port=\"$port\"|" -e "s|/var/log/tavik-fleet|$r/received|" \
        "$source_dir/tools/tavikctl/ship/receivers/tavik-relp-00-shared.conf" \
        "$source_dir/tools/tavikctl/ship/receivers/tavik-relp-file.conf" >"$r/receiver.conf"
    echo "global(workDirectory=\"$r/spool\")" >>"$r/receiver.conf"
    rsyslogd -n -f "$r/receiver.conf" -i "$r/receiver.pid" 2>"$r/receiver.err" &
    receiver=$!
    listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
    received() { [[ $(cat "$r"/received/* 2>/dev/null | wc -l) -ge $1 ]]; }
    for ((i = 0; i < 300; i++)); do printf '(T:00000001)[12-31 08:00:00:000] line %d\n' "$i"; done >"$r/log/zalmsnmp.log"
    if wait_for listening; then
        strace -f -qq -o "$r/trace" "$tool" ship --to "relp://127.0.0.1:$port" --cursor "$r/state" "$r/log" \
            2>"$r/shipper.err" &
        tracer=$!
        shipper_of_tracer() { shipper=$(pgrep -P "$tracer" | head -1) && [[ -n $shipper ]]; }
        wait_for received 300 && shipper_of_tracer || fault "the shipper did not ship: $(cat "$r/shipper.err")"
        "$tool" rotate "$r/log/zalmsnmp.log" >/dev/null
        printf '(T:00000001)[12-31 08:00:01:000] after\n' >>"$r/log/zalmsnmp.log"
        wait_for received 301 || fault "the line after the rotation did not come"
        [[ -n ${shipper:-} ]] && kill -TERM "$shipper"
        wait "$tracer" || fault "the shipper did not end with 0 on SIGTERM: $(cat "$r/shipper.err")"
        strace -f -qq -o "$r/trace.status" "$tool" ship --status --cursor "$r/state" >/dev/null ||
            fault "ship --status failed"
        sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$r/trace" "$r/trace.status" | sort -u >"$r/used"
        filter_calls "$source_dir/tools/tavikctl/ship/tavik-ship@.service" >"$r/let"
        refused=$(comm -23 "$r/used" "$r/let" | tr '\n' ' ')
        [[ -z $refused ]] || fault "tavik-ship@.service's SystemCallFilter refuses calls the shipper makes: $refused"
        echo "the shipper's system calls: $(wc -l <"$r/used") names, each let through by the unit's filter"
    else
        fault "the receiver does not listen: $(cat "$r/receiver.err")"
    fi
    kill -KILL "$receiver"
    wait "$receiver" 2>/dev/null
    receiver=
fi
echo "units: ${#units[@]} checked, $faults faults"
[[ $faults == 0 ]]
