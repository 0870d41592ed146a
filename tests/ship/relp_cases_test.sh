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
#             into place.
# Environment: TAVIKCTL, LOG_HOST, CONFIGS; optionally SANITIZED, KEEP.
set -euo pipefail

source "$(dirname "$0")/common.sh"
need_rsyslog imrelp
need_tool_library librelp.so.0
command -v openssl >/dev/null || skip "openssl is not installed"

make_work ship_relp_cases_test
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
    "$CONFIGS/tavik-relp-file.conf" >"$work/plain.conf"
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
grep -q 'stopped before RELP receiver .* acknowledged' "$work/away.err" ||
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
echo "PASS"
