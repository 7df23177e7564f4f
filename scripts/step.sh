#!/usr/bin/env bash
# One step of the build, told in one line: "[3/8] x86-ansi ... ok (41 s)".
# The tools' own output goes to build/logs/NAME.log; when the step fails, the
# end of that log is printed, and where the whole of it is.
#
#   scripts/step.sh N NAME COMMAND...     (the Makefile's steps)
#   VERBOSE=1 make ...                    shows the tools' output instead
set -uo pipefail
number=$1 name=$2
shift 2
total=8
root=$(cd "$(dirname "$0")/.." && pwd)
log=$root/build/logs/$name.log
mkdir -p "$(dirname "$log")"
if [ -n "${VERBOSE:-}" ]; then
  echo "[$number/$total] $name"
  exec "$@"
fi
started=$SECONDS
printf '[%s/%s] %s ... ' "$number" "$total" "$name"
if "$@" </dev/null >"$log" 2>&1; then
  echo "ok ($((SECONDS - started)) s)"
  exit 0
else
  status=$?
  echo "FAILED (status $status)"
  echo "---- the end of ${log#"$root"/}:"
  tail -n 40 "$log"
  echo "---- the whole of it: ${log#"$root"/}"
  exit "$status"
fi
