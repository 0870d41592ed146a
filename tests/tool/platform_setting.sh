#!/usr/bin/env bash
# platform_setting.sh: how tavikctl finds the platform. A copy of the tool and
# the library with no stand-in beside them stands for a host with the
# platform; the stand-ins, copied to a folder of their own, stand for the
# platform's libraries, named by TAVIK_PLATFORM_LIBS. Each row: the setting
# ("-" for unset), the command, the exit status, and a text that standard
# output (for 0) or the one line on standard error must hold.
# Environment: TAVIKCTL, LIBDIR (the build's lib/), SAMPLE (the sample store).
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host=$work/host
mkdir -p "$host/bin" "$host/lib" "$work/platform" "$work/logs"
cp "$TAVIKCTL" "$host/bin/tavikctl"
cp "$LIBDIR/libkro_sm_tavik.so" "$host/lib/"
for s in services datastore xmlsup; do cp "$LIBDIR/libstandin_$s.so" "$work/platform/"; done
p=$work/platform
all="$p/libstandin_services.so:$p/libstandin_datastore.so:$p/libstandin_xmlsup.so"
line='(T:0000002A)[12-31 23:59:58:000] written by the platform'
printf '%s\n' "$line" >"$work/logs/zalmsnmp.log"
export TAVIK_LOGGING_DIR=$work/logs/ TAVIK_DATASTORE_DIR=$SAMPLE

faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}
ready='<ROOT><DataStoreStatus><State>ready</State>'
cases=(
  "-|log|3|tavikctl: no platform libraries: no stand-in libstandin_services.so in $host/lib; set TAVIK_PLATFORM_LIBS to the platform's libraries"
  "|ready|3|no platform libraries: no stand-in libstandin_services.so in $host/lib;"
  "$all|log|0|$line"
  "$all|ready|0|$ready"
  "::$all::|log|0|$line"
  "$p/libstandin_services.so|log|3|cannot load the library: $host/lib/libkro_sm_tavik.so: undefined symbol: "
  "$p/libstandin_services.so|log|3|(platform from TAVIK_PLATFORM_LIBS)"
  "$work/none.so:$all|log|3|tavikctl: cannot load the platform library $work/none.so (from TAVIK_PLATFORM_LIBS): "
)
run_case() {
  local tool=$1 setting=$2 command=$3 want_code=$4 want=$5
  local out err code
  if [[ $setting == - ]]; then
    out=$(env -u TAVIK_PLATFORM_LIBS "$tool" "$command" 2>"$work/err")
  else
    out=$(TAVIK_PLATFORM_LIBS=$setting "$tool" "$command" 2>"$work/err")
  fi
  code=$? err=$(cat "$work/err")
  local label="TAVIK_PLATFORM_LIBS='$setting' $command"
  [[ $code -eq $want_code ]] || { fault "$label: exit $code, not $want_code ($err)"; return; }
  if [[ $want_code -eq 0 ]]; then
    [[ $out == *"$want"* ]] || fault "$label: output without '$want': $out"
    [[ -z $err ]] || fault "$label: standard error: $err"
  else
    [[ $(wc -l <<<"$err") -eq 1 && $err == *"$want"* ]] || fault "$label: not one line with '$want': $err"
    [[ -z $out ]] || fault "$label: output: $out"
  fi
}
for row in "${cases[@]}"; do
  IFS='|' read -r setting command code want <<<"$row"
  run_case "$host/bin/tavikctl" "$setting" "$command" "$code" "$want"
done
# Where the stand-ins lie beside the library, the setting still decides.
run_case "$TAVIKCTL" "$p/libstandin_services.so" ready 3 "undefined symbol: "
run_case "$TAVIKCTL" - ready 0 "$ready"

[[ $faults -eq 0 ]] && echo "ok: ${#cases[@]} rows on a host without stand-ins, 2 with them"
exit $((faults > 0))
