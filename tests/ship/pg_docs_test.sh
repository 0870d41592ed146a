#!/usr/bin/env bash
# The PostgreSQL set-up of docs/fleet.md from nothing, as written there: the
# blocks marked "from-nothing" are run on a private cluster (the database,
# the roles with their passwords and rights, the schema), a PgBouncer in
# transaction mode made from the documented pgbouncer.ini, and the host's
# block (state folder, pgpass, the shipper) with this test's paths and port.
# Then five more shippers through the same pooler: every line once.
# Environment: TAVIKCTL, LOG_HOST (tests/collector/log_host.c), DOCS (fleet.md).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/pg_cluster.sh"
pg_check
[[ -z $pg_skip ]] || skip "$pg_skip"
need_tool_library libpq.so.5
command -v pgbouncer >/dev/null || skip "pgbouncer is not installed (scripts/deps.sh pgbouncer)"

make_work ship_pg_docs
# Not this shell's jobs: the documented shipper, and PgBouncer under runuser.
stop_others() {
    local f
    for f in "$work/host.pid" "$work/bouncer/pid"; do
        [[ -s $f ]] && kill -KILL "$(cat "$f")" 2>/dev/null
    done
    return 0
}
trap 'stop_others; cleanup' EXIT
pg_start "$work" || fail "the cluster did not start"
sql() { psql -X -v ON_ERROR_STOP=1 -Atq -d tavik -c "$1"; }
# block NAME: the documented block marked "from-nothing: NAME".
block() {
    awk -v mark="<!-- from-nothing: $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$DOCS"
}
tavikctl() {  # the documented commands, with the shipper in the background
    if [[ $1 == ship && ${2:-} == --to ]]; then
        "$TAVIKCTL" "$@" 2>>"$work/host.err" &
        echo $! >"$work/host.pid"
    else
        "$TAVIKCTL" "$@"
    fi
}
export -f tavikctl
export TAVIKCTL work

# Passwords count: the roles are let in by them alone.
sed -i '1i local all shipper,receiver scram-sha-256' "$pg_dir/data/pg_hba.conf"
pg_as "$pg_bin/pg_ctl" -D "$pg_dir/data" reload >/dev/null

block server >"$work/server.sh"
[[ -s $work/server.sh ]] || fail "no server block in $DOCS"
bash -euo pipefail "$work/server.sh" || fail "the server block failed"

# PgBouncer from the documented file, here on a port of its own.
port=$((20000 + RANDOM % 20000))
mkdir "$work/bouncer"
block pgbouncer | sed -e "s|host=db.example port=5432|host=$pg_dir port=5432|" \
    -e "s|^listen_addr = .*|listen_addr = 127.0.0.1|" -e "s|^listen_port = .*|listen_port = $port|" \
    -e "s|/etc/pgbouncer/userlist.txt|$work/bouncer/userlist.txt|" >"$work/bouncer/pgbouncer.ini"
grep -q '^pool_mode = transaction' "$work/bouncer/pgbouncer.ini" || fail "the documented pooler is not in transaction mode"
printf 'logfile = %s\npidfile = %s\nunix_socket_dir =\n' "$work/bouncer/log" "$work/bouncer/pid" >>"$work/bouncer/pgbouncer.ini"
grep -q '"shipper" "CHANGE-ME-shipper"' "$DOCS" || fail "the documented userlist line is gone"
echo '"shipper" "CHANGE-ME-shipper"' >"$work/bouncer/userlist.txt"
chmod 600 "$work/bouncer/userlist.txt"
[[ $(id -u) -eq 0 ]] && chown -R "$pg_user" "$work/bouncer"
pg_as pgbouncer "$work/bouncer/pgbouncer.ini" 2>>"$work/bouncer.err" &
tries=300
until listening; do ((--tries > 0)) || fail "pgbouncer does not listen"; sleep 0.1; done

# The host's block, its paths and the pooler's port put in.
mkdir "$work/store"
block host | sed -e "s|/var/lib/tavik-ship|$work/state|g" -e "s|/etc/tavik-ship|$work/etc|g" \
    -e "s|db.example:5432|127.0.0.1:$port|g" -e "s|/var/log/store|$work/store|g" >"$work/host.sh"
grep -q "tavikctl ship --to" "$work/host.sh" || fail "no shipper in the host block"
bash -euo pipefail "$work/host.sh" || fail "the host block failed"
"$LOG_HOST" "$work/store" 2 2000 2000000 20 300 1 >/dev/null
for h in 1 2 3 4 5; do
    mkdir "$work/store$h"
    "$LOG_HOST" "$work/store$h" 1 1000 2000000 20 300 "$h" >/dev/null
    PGPASSFILE=$work/etc/pgpass "$TAVIKCTL" ship --to "postgresql://shipper@127.0.0.1:$port/tavik" \
        --host "pooled$h" "$work/store$h" 2>>"$work/pooled.err" &
done
host=$(hostname)
rows() { sql "SELECT count(*) FROM tavik_log_lines WHERE host = '$1'"; }
tries=900
until [[ $(rows "$host") -eq 4000 && $(sql "SELECT count(*) FROM tavik_log_lines WHERE host LIKE 'pooled%'") -eq 5000 ]]; do
    ((--tries > 0)) || fail "through the pooler: $(rows "$host") of 4000 rows of the host, $(sql "SELECT count(*) FROM tavik_log_lines WHERE host LIKE 'pooled%'") of 5000 of the others"
    sleep 0.1
done
for p in $(jobs -p); do kill -TERM "$p" 2>/dev/null || true; done
kill -TERM "$(cat "$work/host.pid")"
repeats=$(sql "SELECT count(*) - count(DISTINCT (host, substring(message from '^r=\d+ t=\d+ n=\d+ '))) FROM tavik_log_lines")
[[ $repeats -eq 0 ]] || fail "$repeats lines stored twice through the pooler"
[[ -d $work/state && $(stat -c %a "$work/state") == 750 && $(stat -c %a "$work/etc/pgpass") == 600 ]] ||
    fail "the state folder or the pgpass file is not as documented"
# The receiver's role and password as documented.
[[ $(PGUSER=receiver PGPASSWORD=CHANGE-ME-receiver psql -X -Atq -d tavik -c "SELECT count(*) FROM tavik_log_lines") -eq 9000 ]] ||
    fail "the receiver's role cannot read the lines"
PGUSER=shipper PGPASSWORD=wrong psql -X -Atq -d tavik -c "SELECT 1" 2>/dev/null && fail "a wrong password let the shipper in"
echo "PASS"
