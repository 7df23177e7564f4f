#!/usr/bin/env bash
# Runs the test tiers in turn and closes with a table of them and one summary
# line, which CI reads.
#
#   scripts/test.sh            every tier (make test): unit, exports, release,
#                              integration, windows
#   scripts/test.sh --quick    the edit-test loop (make check): unit, release
#                              and the integration tier on SQLite alone
#
# The table (tier, cases, seconds, passed / failed / skipped) and the ten
# slowest cases are also written to out/test-times.txt, every case's seconds
# to out/tests/cases.txt; the quick loop writes its own, out/check-times.txt
# and out/check/, and leaves those of the last full run alone.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=
[ "${1:-}" = --quick ] && quick=1
if [ -n "$quick" ]; then
  out=$root/out/check times=$root/out/check-times.txt
else
  out=$root/out/tests times=$root/out/test-times.txt
fi
rm -rf "$out"
mkdir -p "$out"

passed=0 failed=0 failed_tiers=() rows=()

# Runs one tier: its own output as it comes, then one row of the table from
# the per-case lines ("SECONDS STATUS NAME") that COUNT prints.
tier() {  # name, count function, command...
  local name=$1 count=$2 started=$SECONDS status=0
  shift 2
  echo "=== $name"
  "$@" || status=1
  local seconds=$((SECONDS - started)) cases
  cases=$("$count")
  sed "s|^\([^ ]*\) \([^ ]*\) |\1 \2 $name/|" <<<"$cases" | grep -v '^$' >>"$out/cases.txt"
  local p f s
  p=$(grep -c ' passed ' <<<"$cases") f=$(grep -c ' failed ' <<<"$cases") s=$(grep -c ' skipped ' <<<"$cases")
  # A tier that failed without naming a failed case (it could not start, or
  # a check outside the cases failed) still counts one failure.
  [ $status -ne 0 ] && [ "$f" -eq 0 ] && f=1
  rows+=("$name $((p + f + s)) $seconds $p $f $s")
  if [ $status -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); failed_tiers+=("$name"); fi
}

junit() { [ -s "$1" ] && awk -f scripts/lib/case-times.awk "$1"; }

count_unit() { junit "$out/unit.xml"; }
run_unit() { ctest --test-dir build/native --output-on-failure -j2 -L unit --output-junit "$out/unit.xml"; }
count_release() { junit "$out/release.xml"; }
run_release() { ctest --test-dir build/native --output-on-failure -L release --output-junit "$out/release.xml"; }

# The exports check prints one line per flavor: "ok   FLAVOR: ..." or "FAIL FLAVOR: ...".
count_exports() {
  sed -nE 's/^ok +([^:]+):.*/0 passed \1/p; s/^FAIL +([^:]+):.*/0 failed \1/p' "$out/exports.txt"
}
run_exports() { scripts/check-pe.sh | tee "$out/exports.txt"; }

count_integration() {
  local xml
  for xml in "$out"/integration-*.xml; do
    [ -e "$xml" ] || continue
    xml=${xml##*/integration-}
    junit "$out/integration-$xml" | sed "s|^\([^ ]*\) \([^ ]*\) |\1 \2 ${xml%.xml}/|"
  done
}
run_integration() { TN_TEST_RESULTS=$out tests/integration/run.sh; }
run_integration_sqlite() { TN_TEST_RESULTS=$out TN_PRACTICE_KINDS=sqlite tests/integration/run.sh; }

# The windows tier keeps each case's seconds in out/windows/times.txt
# ("12s FLAVOR/NAME") and closes with "windows: N passed, N failed, N not
# applicable, N skipped".
count_windows() {
  local times=out/windows/times.txt summary
  summary=$(grep -E '^(ok|FAIL|n/a|SKIPPED) ' "$out/windows.txt" 2>/dev/null)
  awk '
    FNR == NR { seconds[$2] = $1 + 0; next }
    $1 == "ok" { print seconds[$2] + 0, "passed", $2 }
    $1 == "FAIL" { name = $2; sub(/:$/, "", name); print seconds[name] + 0, "failed", name }
    $1 == "n/a" { name = $2; sub(/:$/, "", name); print 0, "skipped", name }
  ' <(sed 's/^\([0-9]*\)s /\1 /' "$times" 2>/dev/null) - <<<"$summary"
  # A flavor the machine cannot run: its cases count as skipped, one by one.
  sed -nE 's/^SKIPPED ([^:]+): ([0-9]+) cases not run.*/\2 \1/p' <<<"$summary" |
    while read -r n flavor; do for ((i = 1; i <= n; i++)); do echo "0 skipped $flavor/#$i"; done; done
}
run_windows() { tests/windows/run.sh | tee "$out/windows.txt"; [ "${PIPESTATUS[0]}" -eq 0 ]; }

if [ -n "$quick" ]; then
  tier unit count_unit run_unit
  tier release count_release run_release
  tier integration count_integration run_integration_sqlite
else
  tier unit count_unit run_unit
  tier exports count_exports run_exports
  tier release count_release run_release
  tier integration count_integration run_integration
  tier windows count_windows run_windows
fi

table() {
  printf '%-12s %6s %8s %7s %7s %8s\n' tier cases seconds passed failed skipped
  local row total_cases=0 total_seconds=0 total_p=0 total_f=0 total_s=0
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    set -- $row
    printf '%-12s %6s %8s %7s %7s %8s\n' "$@"
    total_cases=$((total_cases + $2)) total_seconds=$((total_seconds + $3))
    total_p=$((total_p + $4)) total_f=$((total_f + $5)) total_s=$((total_s + $6))
  done
  printf '%-12s %6s %8s %7s %7s %8s\n' all $total_cases $total_seconds $total_p $total_f $total_s
}

{
  echo
  table
  # Each windows flavor's own count (the x86 ones say where they ran).
  [ -n "$quick" ] || grep -E '^windows [^ :]+: ' "$out/windows.txt" 2>/dev/null
} | tee "$out/table.txt"
{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC') $([ -n "$quick" ] && echo 'make check' || echo 'make test'), $(nproc) cores"
  cat "$out/table.txt"
  echo
  echo "the ten slowest cases (seconds):"
  sort -rn "$out/cases.txt" | head -n 10 | awk '{printf "%8.1f  %s\n", $1, $3}'
} >"$times"
echo "(the ten slowest cases: ${times#"$root"/})"

[ ${#failed_tiers[@]} -eq 0 ] || echo "failed tiers: ${failed_tiers[*]}"
# Flavors the windows tier could not run on this machine: never passed.
if [ -z "$quick" ] && [ -s out/windows/skipped.txt ]; then
  echo "SKIPPED windows flavors: $(cat out/windows/skipped.txt)"
fi
echo "tiers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
