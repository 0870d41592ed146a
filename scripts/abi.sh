#!/usr/bin/env bash
# scripts/abi.sh check LIBRARY [DEBUG_DIR]
#                                holds LIBRARY against the committed baseline
#                                abi/libkro_sm_tavik.abi with abidiff: any change
#                                of an export's parameters, result, type or size,
#                                and any export added or removed, fails (exit 1).
#                                DEBUG_DIR holds the debug information of a
#                                stripped LIBRARY (as usr/lib/debug of a -dbgsym
#                                package). A library without debug information is
#                                skipped (exit 77): only symbols could be compared.
# scripts/abi.sh update [LIBRARY]
#                                rewrites the baseline from LIBRARY, by default
#                                from the 32-bit product build (build/i386, built
#                                first). Commit it with the change of interface.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/abi/libkro_sm_tavik.abi
# Only what a host sees: the exports and the types reachable from the public
# header, without source paths, so that the baseline is the same from any tree.
abidw_options=(--short-locs --no-show-locs --no-comp-dir-path --no-corpus-path --drop-undefined-syms
  --headers-dir "$root/include" --drop-private-types)

usage() {
  echo "usage: scripts/abi.sh check LIBRARY [DEBUG_DIR] | update [LIBRARY]" >&2
  exit 2
}
case ${1-} in
  -h | --help) echo "usage: scripts/abi.sh check LIBRARY [DEBUG_DIR] | update [LIBRARY]"; exit 0 ;;
esac
command -v abidw >/dev/null || {
  echo "abidw and abidiff are missing: apt-get install abigail-tools" >&2
  exit 1
}

case ${1-} in
  check)
    [[ $# -eq 2 || $# -eq 3 ]] || usage
    lib=$2
    debug=()
    [[ $# -eq 3 ]] && debug=(--debug-info-dir "$3")
    [[ -f $lib ]] || { echo "FAIL: no such library: $lib"; exit 1; }
    [[ -f $baseline ]] || { echo "FAIL: no baseline at $baseline"; exit 1; }
    current=$(mktemp)
    trap 'rm -f "$current"' EXIT
    abidw "${abidw_options[@]}" "${debug[@]}" --out-file "$current" "$lib"
    # Without debug information abidiff compares names alone, and says so by
    # no status of its own: the exports' declarations must be there.
    if ! grep -q "<function-decl .*elf-symbol-id=" "$current"; then
      if [[ ${#debug[@]} -gt 0 ]]; then
        echo "FAIL: no debug information for $lib under $3"
        exit 1
      fi
      echo "SKIPPED: $lib has no debug information (build RelWithDebInfo or Debug)"
      exit 77
    fi
    set +e
    report=$(abidiff "$baseline" "$current" 2>&1)
    rc=$?
    set -e
    if [[ $rc -ne 0 ]]; then
      echo "$report"
      # abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible change.
      echo "FAIL: the interface differs from abi/libkro_sm_tavik.abi (abidiff status $rc)."
      echo "If the change is meant, run scripts/abi.sh update and commit the baseline with it."
      exit 1
    fi
    echo "ok: $lib matches abi/libkro_sm_tavik.abi"
    ;;
  update)
    [[ $# -le 2 ]] || usage
    lib=${2-}
    if [[ -z $lib ]]; then
      "$root/scripts/build.sh" i386 >/dev/null
      lib=$root/build/i386/lib/libkro_sm_tavik.so
    fi
    current=$(mktemp)
    trap 'rm -f "$current"' EXIT
    abidw "${abidw_options[@]}" --out-file "$current" "$lib"
    grep -q "<function-decl .*elf-symbol-id=" "$current" ||
      { echo "$lib has no debug information" >&2; exit 1; }
    mkdir -p "$(dirname "$baseline")"
    cp "$current" "$baseline"
    echo "wrote $baseline from $lib"
    ;;
  *) usage ;;
esac
