#!/usr/bin/env bash
# tavikctl ship over RELP, the cases around the stream (a private rsyslogd
# with the shipped file receiver, and certificates made for the test):
#   tls       TLS on whenever any TLS setting is given: incomplete settings
#             refused with one line before anything is sent; settings given
#             to a receiver without TLS ship nothing in clear; the right
#             certificates ship, a wrong receiver name ships nothing and
#             leaves the position where it was;
#   stop      a stop while the receiver is away ends with a status that is
#             not 0 and one line; a stop after everything read is shipped, 0;
#   state     a state file of one kind of sink is refused by the other, with
#             one line naming both; the state is synced before it is renamed
#             into place;
#   full      the file receiver's folder full (a 32 KiB tmpfs, as root): the
#             answers still come and the position moves, the lines past the
#             space are lost, and rsyslog says so in its own log;
#   names     host names at the limit (253 bytes, two that share 252) and
#             names that differ only in a byte the file system cannot take
#             ("a/b", "a b", "a_b") each get a file of their own in the folder.
# Environment: TAVIKCTL, LOG_HOST, CONFIGS; optionally SANITIZED, KEEP.
set -euo pipefail

source "$(dirname "$0")/common.sh"
need_rsyslog imrelp
need_tool_library librelp.so.0
command -v openssl >/dev/null || skip "openssl is not installed"

make_work ship_relp_cases_test
trap 'umount "$work/full" 2>/dev/null || true; cleanup' EXIT
mkdir -p "$work"/{log,received,spool,tls}
port=$((20000 + RANDOM % 40000))
"$LOG_HOST" "$work/log" 1 20 1000000 20 200 1 >/dev/null
received() { cat "$work"/received/*.ndjson 2>/dev/null | wc -l; }

# ship_once NAME [ENV=VALUE...]: a shipper on the log with its own state, in
# the background; its standard error in $work/NAME.err.
ship_once() {
    local name=$1
    shift
    env "$@" "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/$name.state" \
        "$work/log" 2>"$work/$name.err" &
    shipper_pid=$!
}
said() { grep -q "$2" "$work/$1.err"; }  # said NAME PATTERN

# Certificates: a CA, the receiver (receiver.test) and a host (host.test).
t=$work/tls
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/ca.key" -out "$t/ca.pem" -days 2 \
    -subj /CN=tavik-test-ca 2>/dev/null
for name in receiver host; do
    openssl req -newkey rsa:2048 -nodes -keyout "$t/$name.key" -out "$t/$name.csr" \
        -subj "/CN=$name.test" 2>/dev/null
    echo "subjectAltName=DNS:$name.test" >"$t/$name.ext"
    openssl x509 -req -in "$t/$name.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial \
        -extfile "$t/$name.ext" -out "$t/$name.pem" -days 2 2>/dev/null
done
chmod 644 "$t"/*
all_tls=(TAVIK_RELP_CA="$t/ca.pem" TAVIK_RELP_CERT="$t/host.pem" TAVIK_RELP_KEY="$t/host.key"
    TAVIK_RELP_PEER=receiver.test)

# --- tls: incomplete settings, refused at start with one line.
while IFS='|' read -r settings expected; do
    rc=0
    # shellcheck disable=SC2086
    env $settings "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/refused.state" \
        "$work/log" 2>"$work/refused.err" || rc=$?
    [[ $rc -ne 0 && $(wc -l <"$work/refused.err") -eq 1 ]] && grep -q "$expected" "$work/refused.err" ||
        fail "TLS settings '$settings': status $rc, said: $(cat "$work/refused.err")"
    [[ ! -e $work/refused.state ]] || fail "TLS settings '$settings' left a state"
done <<CASES
TAVIK_RELP_PEER=receiver.test|needs TAVIK_RELP_CA
TAVIK_RELP_CA=$t/ca.pem|needs TAVIK_RELP_PEER
TAVIK_RELP_CERT=$t/host.pem TAVIK_RELP_CA=$t/ca.pem TAVIK_RELP_PEER=receiver.test|TAVIK_RELP_KEY (with TAVIK_RELP_CERT)
TAVIK_RELP_KEY=$t/host.key TAVIK_RELP_CA=$t/ca.pem TAVIK_RELP_PEER=receiver.test|TAVIK_RELP_CERT (with TAVIK_RELP_KEY)
TAVIK_RELP_CA=$work/absent.pem TAVIK_RELP_PEER=receiver.test|TAVIK_RELP_CA: cannot read
CASES

# --- tls: settings given, the receiver without TLS: nothing goes in clear.
sed -e "s|port=\"2514\"|port=\"$port\"|" -e "s|/var/log/tavik-fleet|$work/received|" \
    "$CONFIGS/tavik-relp-00-shared.conf" "$CONFIGS/tavik-relp-file.conf" >"$work/plain.conf"
echo "global(workDirectory=\"$work/spool\")" >>"$work/plain.conf"
start_receiver "$work/plain.conf"
ship_once clear "${all_tls[@]}"
wait_until 120 "the shipper with TLS settings did not find the plain receiver away" said clear 'is away'
stop_shipper_twice
[[ $(received) -eq 0 ]] || fail "TLS settings given, $(received) records went in clear"
kill_receiver

# --- tls: the receiver with TLS; the right name ships, a wrong one nothing.
sed -e "s|maxDataSize=\"8m\")|maxDataSize=\"8m\" tls=\"on\" tls.caCert=\"$t/ca.pem\" tls.myCert=\"$t/receiver.pem\" tls.myPrivKey=\"$t/receiver.key\" tls.authMode=\"name\" tls.permittedPeer=[\"host.test\"])|" \
    "$work/plain.conf" >"$work/tls.conf"
grep -q 'tls="on"' "$work/tls.conf" || fail "the test's TLS receiver configuration"
start_receiver "$work/tls.conf"
ship_once wrong "${all_tls[@]::3}" TAVIK_RELP_PEER=other.test
wait_until 120 "a wrong receiver name was not refused" said wrong 'is away'
stop_shipper_twice
[[ $(received) -eq 0 ]] || fail "a wrong receiver name: $(received) records shipped"
if [[ -e $work/wrong.state ]]; then
    "$TAVIKCTL" ship --status --cursor "$work/wrong.state" -o json | grep -q '"lines":0' ||
        fail "a wrong receiver name moved the position"
fi
ship_once right "${all_tls[@]}"
has_20() { [[ $(received) -ge 20 ]]; }
wait_until 120 "the right certificates did not ship" has_20
stop_shipper
kill_receiver
echo "tls: refused when incomplete, never in clear, the receiver's name checked"

# --- stop: the receiver away, two signals: not 0, one line.
ship_once away
wait_until 120 "the shipper did not find the receiver away" said away 'is away'
stop_shipper_twice
[[ $rc -ne 0 ]] || fail "stopped with the receiver away, the status is 0"
grep -q 'stopped with [0-9]* bytes of the log not stored in RELP receiver' "$work/away.err" ||
    fail "stopped with the receiver away, it did not say so: $(cat "$work/away.err")"
echo "stop: status $rc with the receiver away"

# --- state: the kind of sink is kept; another is refused with one line.
rc=0
"$TAVIKCTL" ship --to postgresql:///nowhere --cursor "$work/right.state" "$work/log" \
    2>"$work/kind.err" || rc=$?
[[ $rc -ne 0 && $(wc -l <"$work/kind.err") -eq 1 ]] &&
    grep -q 'state of shipping into RELP receiver .*, not into PostgreSQL' "$work/kind.err" ||
    fail "a RELP state used for PostgreSQL: status $rc, said: $(cat "$work/kind.err")"
sed 's/"sink":"[^"]*"/"sink":"PostgreSQL localhost\/tavik"/' "$work/right.state" >"$work/pg.state"
rc=0
"$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/pg.state" "$work/log" \
    2>"$work/kind.err" || rc=$?
[[ $rc -ne 0 && $(wc -l <"$work/kind.err") -eq 1 ]] &&
    grep -q 'state of shipping into PostgreSQL.*, not into RELP receiver' "$work/kind.err" ||
    fail "a PostgreSQL state used for RELP: status $rc, said: $(cat "$work/kind.err")"

# --- state: synced before it takes the old one's place.
if [[ ${SANITIZED:-0} != 1 ]] && command -v strace >/dev/null; then
    start_receiver "$work/plain.conf"
    "$LOG_HOST" "$work/log" 1 5 1000000 20 200 2 >/dev/null
    strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2 -o "$work/trace" \
        "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/synced.state" "$work/log" \
        2>"$work/synced.err" &
    tracer_pid=$!
    traced() { shipper_pid=$(pgrep -P "$tracer_pid" | head -1) && [[ -n $shipper_pid ]]; }
    wait_until 120 "the traced shipper did not start" traced
    has_5() { [[ $(grep -c 'r=2 ' "$work"/received/*.ndjson 2>/dev/null || true) -ge 5 ]]; }
    wait_until 120 "the traced shipper did not ship" has_5
    kill -TERM "$shipper_pid"
    rc=0
    wait "$tracer_pid" || rc=$?
    [[ $rc -eq 0 ]] || fail "the traced shipper ended with $rc on SIGTERM"
    grep -q rename "$work/trace" || fail "the state was never renamed into place"
    awk '/fsync|fdatasync/ { synced = 1 } /rename/ { if (!synced) exit 1; synced = 0 }' \
        "$work/trace" || fail "the state renamed before it was synced: $(grep -E 'sync|rename' "$work/trace")"
    kill_receiver
    echo "state: synced before each rename"
fi
# --- names: each host its own file, whatever its name.
start_receiver "$work/plain.conf"
names=("$(printf 'a%.0s' {1..253})" "$(printf 'a%.0s' {1..252})b" "a/b" "a b" "a_b" "../../x")
i=0
for name in "${names[@]}"; do
    i=$((i + 1))
    "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/name$i.state" --host "$name" \
        "$work/log" 2>"$work/name$i.err" &
    shipper_pid=$!
    has_lines() { [[ $(ls "$work/received" | wc -l) -ge $((i + 1)) ]]; }
    wait_until 120 "no file for host '$name'" has_lines
    stop_shipper
done
kill_receiver
files=$(ls "$work/received" | grep -vc '^host-vm\.' || true)
[[ $files -eq ${#names[@]} ]] || fail "${#names[@]} host names made $files files: $(ls "$work/received")"
in_log=$(grep -c . "$work/log/zalmsnmp.log")
for f in "$work"/received/*; do
    [[ $(basename "$f" | wc -c) -le 256 ]] || fail "a file name past 255 bytes: $f"
    lines=$(grep -c '"id"' "$f")
    [[ $(basename "$f") == host-vm.* || $lines -eq $in_log ]] || fail "$f holds $lines of $in_log records"
done
outside=$(find "$work" -name 'x*' -newer "$work/plain.conf" | wc -l)
[[ $outside -eq 0 ]] || fail "a file outside the folder: $(find "$work" -name 'x*' -newer "$work/plain.conf")"
echo "names: ${#names[@]} hosts, ${#names[@]} files"

# --- full: what a full folder loses, told in rsyslog's log.
mkdir -p "$work/full" "$work/fulllog"
if [[ $(id -u) -eq 0 ]] && mount -t tmpfs -o size=32k tmpfs "$work/full" 2>/dev/null; then
    sed "s|$work/received|$work/full|" "$work/plain.conf" >"$work/full.conf"
    start_receiver "$work/full.conf"
    "$LOG_HOST" "$work/fulllog" 1 400 100000000 150 250 3 >/dev/null
    "$TAVIKCTL" ship --to "relp://127.0.0.1:$port" --cursor "$work/full.state" "$work/fulllog" \
        2>"$work/full.err" &
    shipper_pid=$!
    shipped_all() {
        "$TAVIKCTL" ship --status --cursor "$work/full.state" -o json 2>/dev/null |
            grep -q '"lines_shipped":400'
    }
    wait_until 120 "a receiver with a full folder did not answer" shipped_all
    stop_shipper
    kill_receiver
    kept=$(grep -c 'r=3 ' "$work"/full/*.ndjson || true)
    ((kept > 0 && kept < 400)) || fail "a full folder kept $kept of 400 lines"
    grep -q 'No space left on device' "$work/receiver.err" && grep -q 'message lost' "$work/receiver.err" ||
        fail "rsyslog did not say that a full folder lost lines"
    umount "$work/full"
    echo "full: 400 acknowledged, $kept kept, the loss in rsyslog's log"
else
    echo "full: left out (needs root and a tmpfs mount)"
fi

# --- the two receivers copied side by side pass rsyslogd -N1 together.
mkdir -p "$work/both/rsyslog.d"
cp "$CONFIGS"/*.conf "$work/both/rsyslog.d/"
{
    echo "global(workDirectory=\"$work/spool\")"
    echo "include(file=\"$work/both/rsyslog.d/*.conf\")"
} >"$work/both/rsyslog.conf"
if ls /usr/lib/*/rsyslog/ompgsql.so >/dev/null 2>&1 && ls /usr/lib/*/rsyslog/mmjsonparse.so >/dev/null 2>&1; then
    rsyslogd -N1 -f "$work/both/rsyslog.conf" >"$work/both.out" 2>&1 ||
        fail "the receivers side by side do not pass rsyslogd -N1: $(grep -v '^rsyslogd: version' "$work/both.out")"
    echo "receivers: side by side pass rsyslogd -N1"
fi
echo "PASS"
