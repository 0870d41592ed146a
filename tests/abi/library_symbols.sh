#!/usr/bin/env bash
# library_symbols.sh LIBRARY BITS [SANITIZERS]
# Checks the dynamic interface of the built library: exactly the functions
# and data that the public header declares, the platform's functions imported
# unversioned, every other import versioned by the C library, nothing of the
# C++ run time, and libc.so.6 as the only needed library. With BITS 32 the
# file functions must be the 64-bit-offset ones. Prints one line per problem;
# exits 77 (skipped) in a sanitizer build, whose run time the library then
# legitimately needs.
set -euo pipefail
lib=$1
bits=$2
sanitizers=${3-}
if [[ -n $sanitizers ]]; then
  echo "skipped: sanitizer build ($sanitizers)"
  exit 77
fi
[[ -f $lib ]] || { echo "no such library: $lib"; exit 1; }

# The exports are those the public header declares.
here=$(cd "$(dirname "$0")" && pwd)
functions=() data=()
while read -r kind name; do
  if [[ $kind == function ]]; then functions+=("$name"); else data+=("$name"); fi
done < <(bash "$here/header_exports.sh" "$here/../../include/kro_sm_tavik.h")
((${#functions[@]} > 0)) || { echo "no exports read from the public header"; exit 1; }
imports=(zalif_sendCmd zalif_freeData XMLSupGetXMLMemData SMAllocMem SMFreeMem SMMutexCreate
  SMMutexLock SMMutexUnLock SMMutexDestroy GetLoggingPath)
# Weak references that the C start files of every shared library carry; they
# stay unresolved unless a profiler or transactional-memory run time is loaded.
start_file_weak=(_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __gmon_start__)
# File functions whose offsets are 32 bits wide on a 32-bit system.
narrow_file_functions=(fopen freopen tmpfile ftello fseeko fgetpos fsetpos open openat creat
  lseek stat fstat lstat fstatat truncate ftruncate pread pwrite mmap readdir)

problems=0
problem() {
  echo "$*"
  problems=$((problems + 1))
}
contains() {
  local needle=$1
  shift
  local x
  for x in "$@"; do [[ $x == "$needle" ]] && return 0; done
  return 1
}

# ---- exports: "TYPE NAME" of every defined dynamic symbol
expected=$({
  for f in "${functions[@]}"; do echo "T $f"; done
  for d in "${data[@]}"; do echo "B $d"; done
} | LC_ALL=C sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $(NF-1), $NF}' | LC_ALL=C sort)
while read -r line; do
  [[ -n $line ]] && problem "missing export: $line"
done < <(LC_ALL=C comm -23 <(echo "$expected") <(echo "$actual"))
while read -r line; do
  [[ -n $line ]] && problem "unexpected export: $line"
done < <(LC_ALL=C comm -13 <(echo "$expected") <(echo "$actual"))

# ---- imports
undefined=()
while read -r type name; do
  undefined+=("$type $name")
done < <(nm -D --undefined-only "$lib" | awk '{print $(NF-1), $NF}')

for want in "${imports[@]}"; do
  contains "U $want" "${undefined[@]}" || problem "platform function not imported plainly: $want"
done
for entry in "${undefined[@]}"; do
  type=${entry%% *}
  name=${entry#* }
  base=${name%%@*}
  contains "$base" "${imports[@]}" && {
    [[ $name == "$base" && $type == U ]] || problem "platform import versioned or weak: $entry"
    continue
  }
  if [[ $name == "$base" ]]; then
    [[ $type == w ]] && contains "$base" "${start_file_weak[@]}" && continue
    problem "unversioned import: $entry"
    continue
  fi
  [[ $name == *@GLIBC_* ]] || problem "import not from the C library: $entry"
  case $base in
    __cxa_finalize) ;;
    _Z* | __cxa_* | __gxx_personality* | _Unwind_* | __dynamic_cast | __class_type_info*)
      problem "C++ run-time import: $entry" ;;
  esac
  if [[ $bits == 32 ]] && contains "$base" "${narrow_file_functions[@]}"; then
    problem "32-bit-offset file function: $entry"
  fi
done
if [[ $bits == 32 ]]; then
  for wide in open64 ftello64; do
    contains "U $wide" "${undefined[@]/@*/}" || problem "64-bit-offset file function not imported: $wide"
  done
fi

# ---- needed libraries
while read -r needed; do
  [[ $needed == libc.so.6 ]] || problem "needed library other than libc.so.6: $needed"
done < <(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
readelf -dW "$lib" | grep -q '(NEEDED).*\[libc\.so\.6\]' || problem "libc.so.6 not needed"

if ((problems > 0)); then
  echo "$problems problem(s) in $lib"
  exit 1
fi
echo "ok: ${#functions[@]} functions and ${#data[@]} data exported, ${#undefined[@]} imports"
