#!/usr/bin/env bash
# Runs every benchmark of the native build, one after the other.  The loader
# benchmark also loads into PostgreSQL, and the latency benchmark loads into it
# across a delay relay: a private server (scripts/postgres.sh) runs for the
# whole run and goes on every path.  When it cannot start, or a benchmark
# fails, the other figures are still printed and the run ends with a non-zero
# status.  TN_BENCH_ONLY names the benchmarks to run alone (space-separated,
# e.g. "bulk_ratio_bench latency_bench"); arguments go to every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
benches=(build/native/bench/*_bench)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks built: run make native first" >&2
  exit 1
fi

source scripts/postgres.sh
pg_workspace tn-bench
status=0
if ! pg_start "$work/pg"; then
  echo "bench: no PostgreSQL server, the loader runs on SQLite only: $pg_failure" >&2
  unset TN_DATA_CONNECTION
  status=1
fi

for bench in "${benches[@]}"; do
  [ -x "$bench" ] || continue
  if [ -n "${TN_BENCH_ONLY:-}" ] && [[ " $TN_BENCH_ONLY " != *" $(basename "$bench") "* ]]; then continue; fi
  echo "=== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.5 "$@" || status=1
done
exit $status
