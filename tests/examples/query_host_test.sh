#!/usr/bin/env bash
# query_host_test.sh QUERY_HOST: runs the example host in a folder of its own,
# once with its default log folder and once with one named, twice each (the
# folder then exists), and checks what it prints: every answer's status, the
# log on, and the log's last line.
set -uo pipefail
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}

# question|status printed for it
expected_rows=(
  "DataStoreReady|0"
  "GetObjectList vdisk|0"
  "GetAssociated pdisk 10|0"
  "GetAssociatedPhyDevCount pdisk 10|0"
  "GetSingleObject 23|0"
  "GetSingleObject 99 (unknown)|-1"
  "GetSmartThermalShutdownStatus|0"
)

last_line='^\(T:[0-9A-F]{8}\)\[[0-9]{2}-[0-9]{2} [0-9:]{8}:000\] example host asked 7 questions$'

check_run() {
  local label=$1 folder=$2
  shift 2
  local out
  out=$(cd "$work" && "$host" "$@" 2>&1)
  local code=$?
  [[ $code -eq 0 ]] || { fault "$label: exit $code: $out"; return; }
  [[ -d $work/$folder ]] || fault "$label: no log folder $folder"
  grep -qxF "debug log: on ($folder/)" <<<"$out" || fault "$label: the log is not on in $folder: $(head -1 <<<"$out")"
  local row question status line
  for row in "${expected_rows[@]}"; do
    IFS='|' read -r question status <<<"$row"
    line=$(grep -F "$question " <<<"$out" | head -1)
    [[ $line == "$(printf '%-34s status %2d  ' "$question" "$status")"* ]] ||
      fault "$label: '$question' not with status $status: '$line'"
  done
  line=$(grep -F 'GetSingleObject 99 (unknown)' <<<"$out")
  [[ $line == *"(no envelope)" ]] || fault "$label: an answer for the unknown object: '$line'"
  [[ $(tail -1 <<<"$out") =~ $last_line ]] ||
    fault "$label: the log's last line: '$(tail -1 <<<"$out")'"
}

for pass in first again; do
  check_run "default folder, $pass run" tavik-example-log
  check_run "named folder, $pass run" my-log my-log
done
out=$(cd "$work" && "$host" missing/parent 2>&1) && fault "a folder under a missing parent: exit 0"
grep -q 'cannot create the log folder missing/parent: No such file or directory' <<<"$out" ||
  fault "a folder under a missing parent: '$out'"

[[ $faults -eq 0 ]] && echo "ok: the example host, default and named log folders"
exit $((faults > 0))
