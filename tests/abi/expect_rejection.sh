# Sourced by the tests that run a check on something made wrong on purpose.
# expect_rejection RC OUTPUT LINE...: prints the check's output, then passes
# when the check failed (RC 1) and named each LINE; a skipped check (RC 77)
# skips the test.
expect_rejection() {
  local rc=$1 out=$2 line missing=0
  shift 2
  echo "$out"
  [[ $rc == 77 ]] && exit 77
  [[ $rc == 1 ]] || { echo "FAIL: the check exited $rc, not 1"; exit 1; }
  for line in "$@"; do
    grep -qF -- "$line" <<<"$out" || { echo "FAIL: not reported: $line"; missing=1; }
  done
  exit $missing
}
