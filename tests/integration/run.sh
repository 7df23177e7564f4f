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

for kind in ${TN_PRACTICE_KINDS:-sqlite postgresql}; do
  echo "--- $kind"
  args=(--gtest_brief=1)
  [ -n "${TN_TEST_RESULTS:-}" ] && args+=("--gtest_output=xml:$TN_TEST_RESULTS/integration-$kind.xml")
  case $kind in
    sqlite)
      mkdir -p "$work/sqlite"
      (cd "$work/sqlite" && TN_PRACTICE_KIND=sqlite "$tests" "${args[@]}" "$@") || status=1 ;;
    postgresql)
      # The server runs as the postgres user when we are root: its folder
      # must be one that user reaches, which a private TMPDIR is not.
      pg_dir=$work/pg
      [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$work" 2>/dev/null && pg_dir=$root/out/integration-pg
      pg_start "$pg_dir" || { echo "integration: $pg_failure"; exit 1; }
      (cd "$work" && TN_PRACTICE_KIND=postgresql "$tests" "${args[@]}" "$@") || status=1 ;;
    *) echo "integration: no database kind '$kind' (sqlite, postgresql)"; status=1 ;;
  esac
done

exit $status
