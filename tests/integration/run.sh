#!/usr/bin/env bash
# The integration tier: the integration tests through the real stand-in
# libraries, once on the embedded SQLite database and once on a private
# PostgreSQL 15 server that this script starts, and stops on every path.
#
#   tests/integration/run.sh [gtest arguments...]
#   TN_PRACTICE_KINDS="sqlite"     the databases to run on (default both:
#                                  "sqlite postgresql")
#   TN_TEST_RESULTS=DIR            each database's report, as gtest's XML, in
#                                  DIR/integration-KIND.xml (scripts/test.sh
#                                  reads the cases' times there)
#
# Each database's whole output goes to its log, DIR/integration-KIND.log
# (out/integration/ without TN_TEST_RESULTS): a green run prints one line per
# database, since the errors the tests provoke on purpose (a lock timeout, a
# damaged file's "error", a case skipped where it cannot apply) read like
# failures.  A failed run prints its log.  TN_VERBOSE=1 prints everything
# as it comes.
#
# The tests wait out a stale claim and a silent server on the shortened
# times of scripts/lib/test-knobs.sh.
#
# Needs build/native built (integration_tests and the stand-ins).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source scripts/postgres.sh
tests=$root/build/native/tests/integration/integration_tests
standin=$root/build/native/standin
for f in "$tests" "$standin/libvorovuro.so" "$standin/practice_sqlite.so" "$PG_BIN/initdb"; do
  [ -e "$f" ] || { echo "integration: $f missing (make native?)"; exit 1; }
done

pg_workspace tn-integration

export TN_STANDIN_DIR=$standin
source scripts/lib/test-knobs.sh

pg_quiet_driver "$work/odbc"
status=0
logs=${TN_TEST_RESULTS:-$root/out/integration}
mkdir -p "$logs"

# Runs one database's tests with their output in LOG; one line when they
# pass, the log when they fail.
run_kind() {  # kind, log, command...
  local kind=$1 log=$2 ran=0
  shift 2
  if [ -n "${TN_VERBOSE:-}" ]; then
    "$@" 2>&1 | tee "$log"
    ran=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1
    ran=$?
  fi
  if [ "$ran" -eq 0 ]; then
    local passed skipped
    passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$log" | tail -1)
    skipped=$(sed -nE 's/^\[  SKIPPED \] ([0-9]+) tests?.*/\1/p' "$log" | tail -1)
    echo "$kind: ${passed:-0} passed, ${skipped:-0} skipped (log: ${log#"$root"/})"
  else
    [ -n "${TN_VERBOSE:-}" ] || cat "$log"
    echo "$kind: FAILED (log: ${log#"$root"/})"
  fi
  return "$ran"
}

for kind in ${TN_PRACTICE_KINDS:-sqlite postgresql}; do
  echo "--- $kind"
  args=(--gtest_brief=1)
  [ -n "${TN_TEST_RESULTS:-}" ] && args+=("--gtest_output=xml:$TN_TEST_RESULTS/integration-$kind.xml")
  case $kind in
    sqlite)
      mkdir -p "$work/sqlite"
      (cd "$work/sqlite" && TN_PRACTICE_KIND=sqlite run_kind sqlite "$logs/integration-sqlite.log" "$tests" "${args[@]}" "$@") ||
        status=1 ;;
    postgresql)
      # The server runs as the postgres user when we are root: its folder
      # must be one that user reaches, which a private TMPDIR is not.
      pg_dir=$work/pg
      [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$work" 2>/dev/null && pg_dir=$root/out/integration-pg
      pg_start "$pg_dir" || { echo "integration: $pg_failure"; exit 1; }
      (cd "$work" && TN_PRACTICE_KIND=postgresql run_kind postgresql "$logs/integration-postgresql.log" "$tests" "${args[@]}" "$@") ||
        status=1 ;;
    *) echo "integration: no database kind '$kind' (sqlite, postgresql)"; status=1 ;;
  esac
done

exit $status
