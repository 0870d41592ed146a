# A private PostgreSQL cluster for one test, sourced by the test scripts:
#   pg_start FOLDER   initdb into FOLDER/pg and start it on a Unix socket in
#                     FOLDER/pg (no TCP port); sets PGHOST, PGPORT, PGUSER,
#                     PGDATABASE for psql and the shipper
#   pg_stop [MODE]    pg_ctl stop (-m MODE, default fast); safe to call twice
#   pg_restart        starts it again after pg_stop
#   pg_check          sets pg_skip to why the cluster cannot run here ("": it can)
# initdb refuses root: as root the cluster runs as the user PG_RUN_AS
# (default postgres, else nobody), who gets the folder.

pg_bin=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}

pg_as() {  # pg_as COMMAND...: runs it as the cluster's owner
    if [[ $(id -u) -eq 0 ]]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi
}

pg_check() {
    pg_skip=
    if [[ ! -x $pg_bin/initdb || ! -x $pg_bin/pg_ctl ]]; then
        pg_skip="PostgreSQL's server is not installed (scripts/deps.sh postgresql)"
    elif ! command -v psql >/dev/null; then
        pg_skip="psql is not installed (scripts/deps.sh postgresql)"
    elif [[ $(id -u) -eq 0 ]]; then
        pg_user=${PG_RUN_AS:-}
        [[ -n $pg_user ]] || { id postgres >/dev/null 2>&1 && pg_user=postgres || pg_user=nobody; }
        command -v runuser >/dev/null || pg_skip="runuser is missing"
    fi
}

pg_start() {
    pg_dir=$1/pg
    mkdir -p "$pg_dir"
    [[ $(id -u) -eq 0 ]] && chown "$pg_user" "$pg_dir" && chmod 711 "$1"
    pg_as "$pg_bin/initdb" -D "$pg_dir/data" -U tavik --auth=trust -E UTF8 --no-sync >"$pg_dir/initdb.log" 2>&1 ||
        { cat "$pg_dir/initdb.log"; return 1; }
    export PGHOST=$pg_dir PGPORT=5432 PGUSER=tavik PGDATABASE=postgres
    pg_restart || return 1
    # A test killed outright (SIGKILL, the OOM killer) runs no trap: a
    # watcher outside its jobs stops the cluster once the test is gone.
    local test_pid=$$ data=$pg_dir/data
    (
        while kill -0 "$test_pid" 2>/dev/null; do sleep 1; done
        [[ -e $data/postmaster.pid ]] && pg_as "$pg_bin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1
    ) </dev/null >/dev/null 2>&1 &
    disown
}

pg_restart() {
    pg_as "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$pg_dir' -c port=5432 -c fsync=on" \
        start >/dev/null
}

pg_stop() {
    [[ -n ${pg_dir:-} && -e $pg_dir/data/postmaster.pid ]] || return 0
    pg_as "$pg_bin/pg_ctl" -D "$pg_dir/data" -m "${1:-fast}" -w -t 60 stop >/dev/null 2>&1 || true
}
