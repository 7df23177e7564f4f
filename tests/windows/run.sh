#!/usr/bin/env bash
# The windows tier: real installers of each flavor, compiled by makensis and
# run by the wine of the flavor's width (wine64 for amd64-unicode, 32-bit wine
# on a win32 prefix for x86-ansi and x86-unicode) on a private Xvfb display,
# calling the plug-in from dist/.
#
#   tests/windows/run.sh [PATTERN...]     every case in every flavor, or those
#                                         whose "FLAVOR/NAME" or NAME matches
#                                         one of the shell patterns
#   TN_FLAVORS="x86-ansi ..."             the flavors to run (default all three)
#
# Every case runs in every flavor unless the case table
# limits it (only_in_flavors), and then the other flavors list it as "n/a FLAVOR/NAME: why".
# Where the kernel cannot run 32-bit programs, the two x86 flavors are
# reported as skipped with the reason, never as passed, and written to
# out/windows/skipped.txt for the test summary.
#
# The cases of a flavor run in two lanes at once, each with its own X display
# and its own fresh copy of the wine prefix of the flavor's width (see
# "lanes" below); all of them go when the run ends, on every path.  Each case
# prints "ok FLAVOR/NAME" or
# "FAIL FLAVOR/NAME: why"; the run ends with "windows: N passed, N failed, ..."
# and a non-zero status on any failure.  Run files (installers, results, logs)
# are under out/windows/FLAVOR/cases/NAME/ (a failed case's also the screen
# at the moment it failed, failed.png, and its open windows, windows.txt), screenshots under
# out/windows/screens/FLAVOR/, the seconds each case (and each flavor's wine
# prefix) took in out/windows/times.txt.
#
# ---- adding a case ---------------------------------------------------------
# Put a file in tests/windows/cases/ (any name ending in .sh) that defines one
# or more functions named case_NAME.  They run in alphabetical order of NAME,
# each in its own subshell, with a fresh, empty work folder.  A case passes
# when its function returns 0; `fail` (or any helper's failed check) ends it
# as failed with the reason given.  Write installers that hold for every
# flavor (the prologue sets the target); a case that cannot mean the same in
# a flavor says so in the case table:
#   only_in_flavors NAME "FLAVOR..." "why the others do not apply"
#
# Variables a case can read:
#   CASE        the case name                CASE_DIR  its folder (unix path)
#   FLAVOR      x86-ansi, x86-unicode or amd64-unicode
#   WORK        CASE_DIR/work, empty at start: the installer's working folder
#   ROOT        the repository                STANDIN  dist/standin/amd64 or x86
#   PLUGINS     dist/Plugins/FLAVOR
#   HELPERS     the flavor's build folder of probe.exe and the broken practice
#               libraries
#   DISPLAY, WINEPREFIX, WINE                 the run's display, the flavor's
#                                             prefix and wine
#
# Helpers:
#   winpath PATH              PATH as wine sees it (Z:\...)
#   use_standins [DIR]        copies vorovuro.dll and velt32w0.dll into DIR
#                             (default WORK), where LoadLibraryA finds them once
#                             the installer's SetOutPath has made DIR current
#   installer NAME <<'NSI'    compiles CASE_DIR/NAME.exe from the installer
#     ...                     text on stdin, after a prologue that sets the
#   NSI                       target, the plug-in folder, the include folder
#                             (installer/tn_dll_sql_exec.nsh is included), and
#                             defines WORK, RESULTS, CASE_DIR, STANDIN, ROOT as
#                             wine paths; macro RESULT LABEL VALUE appends
#                             "LABEL=VALUE" to the results file (uses $R9).
#                             Its .onInit makes WORK a folder where the
#                             practice libraries are found by bare name; an
#                             installer with its own .onInit does
#                             "!define OWN_ONINIT" and inserts
#                             TN_PRACTICE_LIBRARY_FOLDER "${WORK}" itself
#   run_installer NAME [SECS] runs NAME.exe silently (/S) and waits for it
#                             (default 60 s; a hang fails the case)
#   start_installer NAME [ARGS...]  starts it in the background (no /S unless
#                             given) and returns at once
#   wait_installer [SECS]     waits for the installer started last
#   result LABEL              the value written for LABEL (last one wins)
#   expect_result LABEL VALUE fails unless result LABEL is VALUE
#   expect_eq WHAT EXPECTED ACTUAL
#   probe VERB ARGS...        probe.exe (see probe.cpp for its verbs), output
#                             without carriage returns
#   wait_window TITLE [MS]    fails unless a window TITLE appears in time
#   dialog_text TITLE         the dialog's title and message lines
#   key KEYS...               xdotool key presses on the display ("Return")
#   type_text TEXT            xdotool typing
#   type_into TITLE TEXT      typing into the window TITLE (an extended regex
#                             of its whole title), found and given the focus
#                             just before, so no key reaches another window
#   key_into TITLE KEYS...    key presses under the same rule
#   click X Y                 a left click at screen position X, Y
#   screenshot NAME           the whole screen into
#                             out/windows/screens/FLAVOR/NAME.png
#   db SQL                    sqlite3 on WORK/tarvenix.db (the embedded default)
#   use_postgresql            starts a PostgreSQL server for this case (stopped
#                             when the case ends) with a WIN1252 database
#                             tarvenix holding the practice's objects, and
#                             points TN_DATA_CONNECTION at it (for installers
#                             started afterwards)
#   pg SQL                    psql on that database, unaligned, WIN1252 bytes
#   fail WHY                  ends the case as failed
#
# TN_WINDOWS_SLOWNESS=N (default 1) gives every wait of the helpers N times
# its time (probe's wait and gone, wait_window, wait_installer, the window
# searches of type_into and key_into): the x86 machine, an emulated one,
# sets it.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SLOWNESS=${TN_WINDOWS_SLOWNESS:-1}
export SLOWNESS
RUN_DIR=$ROOT/out/windows
ALL_FLAVORS="x86-ansi x86-unicode amd64-unicode"
FLAVORS=${TN_FLAVORS:-$ALL_FLAVORS}
export ROOT
# shellcheck source=../../scripts/lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"
# The installers wait out a stale claim on the tests' shortened times.
source "$ROOT/scripts/lib/test-knobs.sh"

# The seconds of the last run's cases order the queue of this one.
if [ -s "$RUN_DIR/times.txt" ]; then
  { cat "$ROOT/out/windows-times.last" 2>/dev/null; cat "$RUN_DIR/times.txt"; } |
    awk '{ seconds[$2] = $1 } END { for (name in seconds) print seconds[name], name }' |
    sort -k2 >"$RUN_DIR.times.new" && mv "$RUN_DIR.times.new" "$ROOT/out/windows-times.last"
fi
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR/screens"

tn_tmp_start || { echo "FAIL setup: $TN_WHY"; exit 1; }

cleanup() {
  local lane_prefix
  for lane_prefix in "$RUN_DIR"/*/lane-*/prefix; do
    [ -d "$lane_prefix" ] && WINEPREFIX=$lane_prefix tn_wine_stop
  done
  tn_wine_stop
  tn_display_stop
  tn_tmp_end
}
trap cleanup EXIT
trap 'exit 130' INT TERM

setup_failed() {
  echo "FAIL setup: $1"
  echo "windows: 0 passed, 1 failed"
  exit 1
}

# Where the kernel runs no 32-bit programs, the x86 flavors run in the x86
# machine (scripts/x86-machine.sh): a fixed set of their cases
# (tests/windows/x86-machine-cases.txt), or those the patterns name.
machine_flavors=() machine_why=
if machine_why=$("$ROOT/scripts/x86-machine.sh" needed); then
  for flavor in $FLAVORS; do
    [[ $flavor == x86-* ]] && machine_flavors+=("$flavor")
  done
  FLAVORS=$(for flavor in $FLAVORS; do [[ $flavor == x86-* ]] || echo "$flavor"; done)
fi

# Else the 32-bit flavors need a kernel that runs 32-bit programs and the
# 32-bit wine: without them they are skipped, loudly, and the rest runs.
skipped_flavors=() skip_reason=
if skip_reason=$(tn_no_32bit); then
  for flavor in $FLAVORS; do
    [[ $flavor == x86-* ]] && skipped_flavors+=("$flavor")
  done
  if [ ${#skipped_flavors[@]} -gt 0 ]; then
    echo "SKIPPED ${skipped_flavors[*]}: $skip_reason"
    echo "${skipped_flavors[*]}: $skip_reason" >"$RUN_DIR/skipped.txt"
  fi
else
  skip_reason=
fi

tn_display_start "$RUN_DIR" || setup_failed "$TN_WHY"

# ---- helpers ------------------------------------------------------------------

fail() {
  echo "$*" >"$CASE_DIR/.fail"
  exit 1
}

winpath() { tn_winpath "$1"; }

use_standins() {
  local dir=${1:-$WORK}
  [ -e "$STANDIN/vorovuro.dll" ] || fail "no stand-in libraries in $STANDIN"
  mkdir -p "$dir"
  cp "$STANDIN"/*.dll "$dir/"
  # The practice's database is never new: the stand-in refuses one that is
  # missing or lacks the practice's objects.
  if [ "$dir" = "$WORK" ] && [ ! -e "$WORK/tarvenix.db" ]; then
    db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  fi
}

installer() {
  local name=$1 nsi="$CASE_DIR/$1.nsi"
  {
    cat <<EOF
Target $FLAVOR
!addplugindir "$PLUGINS"
!addincludedir "$ROOT/installer"
!include "tn_dll_sql_exec.nsh"
RequestExecutionLevel user
Name "tn $CASE $name"
OutFile "$CASE_DIR/$name.exe"
InstallDir "$(winpath "$WORK")"
!define ROOT "$(winpath "$ROOT")"
!define CASE_DIR "$(winpath "$CASE_DIR")"
!define WORK "$(winpath "$WORK")"
!define STANDIN "$(winpath "$STANDIN")"
!define RESULTS "$(winpath "$CASE_DIR/results.txt")"
!macro RESULT LABEL VALUE
  FileOpen \$R9 "\${RESULTS}" a
  FileSeek \$R9 0 END
  FileWrite \$R9 "\${LABEL}=\${VALUE}\$\r\$\n"
  FileClose \$R9
!macroend
EOF
    cat
    # NSIS 3 lets LoadLibraryA search only the system folder and the folders
    # that the installer adds; the test installers add their work folder.
    cat <<'EOF'
!ifndef OWN_ONINIT
Function .onInit
  !insertmacro TN_PRACTICE_LIBRARY_FOLDER "${WORK}"
FunctionEnd
!endif
EOF
  } >"$nsi"
  makensis -V2 -NOCD "$nsi" >"$CASE_DIR/$name.makensis.log" 2>&1 ||
    fail "makensis $name: $(grep -iE 'error|invalid' "$CASE_DIR/$name.makensis.log" | head -3 | tr '\n' ' ')"
}

installer_pid=
start_installer() {
  local name=$1; shift
  (cd "$CASE_DIR" && exec "$WINE" "$CASE_DIR/$name.exe" "$@" >>"$CASE_DIR/wine.log" 2>&1) &
  installer_pid=$!
}

wait_installer() {
  local secs=$((${1:-60} * SLOWNESS)) waited=0
  [ -n "$installer_pid" ] || fail "no installer started"
  while kill -0 "$installer_pid" 2>/dev/null; do
    if [ "$waited" -ge $((secs * 10)) ]; then
      screenshot "$CASE-hung"
      kill "$installer_pid" 2>/dev/null
      fail "installer still running after ${secs}s (screenshot $CASE-hung.png)"
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$installer_pid" 2>/dev/null
  installer_status=$?
  installer_pid=
}

run_installer() {
  start_installer "$1" /S
  wait_installer "${2:-60}"
}

result() {
  [ -f "$CASE_DIR/results.txt" ] || fail "no results file"
  tr -d '\r' <"$CASE_DIR/results.txt" | grep "^$1=" | tail -1 | cut -d= -f2-
}

expect_eq() {
  [ "$2" == "$3" ] || fail "$1: expected '$2', got '$3'"
}

expect_result() {
  grep -q "^$1=" < <(tr -d '\r' <"$CASE_DIR/results.txt" 2>/dev/null) ||
    fail "no result $1${installer_status:+ (the installer ended with status $installer_status)}"
  expect_eq "$1" "$2" "$(result "$1")"
}

probe() {
  local arguments=("$@")
  # The time a wait or gone gives, in milliseconds: SLOWNESS times as long.
  if [[ $1 == wait || $1 == gone ]] && [[ ${3:-} =~ ^[0-9]+$ ]]; then arguments[2]=$(($3 * SLOWNESS)); fi
  "$WINE" "$HELPERS/probe.exe" "${arguments[@]}" 2>>"$CASE_DIR/probe.log" | tr -d '\r'
}

wait_window() {
  probe wait "$1" "${2:-15000}" >/dev/null || { screenshot "$CASE-no-window"; fail "no window '$1'"; }
}

dialog_text() { probe text "$1"; }

key() { xdotool key --clearmodifiers "$@"; }
type_text() { xdotool type --delay 20 "$1"; }
click() { xdotool mousemove "$1" "$2" click 1; }
type_into() {
  tn_find_window "$1" $((15 * SLOWNESS)) && tn_type "$TN_WID" "$1" "$2" || { screenshot "$CASE-no-focus"; fail "typing into '$1': $TN_WHY"; }
}
key_into() {
  tn_find_window "$1" $((15 * SLOWNESS)) && tn_key "$TN_WID" "$1" "${@:2}" || { screenshot "$CASE-no-focus"; fail "keys into '$1': $TN_WHY"; }
}

screenshot() { mkdir -p "$RUN_DIR/screens/$FLAVOR" && tn_screenshot "$RUN_DIR/screens/$FLAVOR/$1.png"; }

db() { sqlite3 "$WORK/tarvenix.db" "$@"; }

# A PostgreSQL server of the case's own, stopped when the case ends.
source "$ROOT/scripts/postgres.sh"
pg_quiet_driver "$RUN_DIR/odbc"
use_postgresql() {
  local schema=$ROOT/dist/standin/sql/practice_postgresql.sql
  [ -e "$schema" ] || schema=$ROOT/standin/sql/practice_postgresql.sql
  chmod 755 "$CASE_DIR"
  trap pg_stop EXIT
  pg_start "$CASE_DIR/pg" "" "$schema" || fail "$pg_failure"
}
pg() { PGCLIENTENCODING=WIN1252 psql -qAt -c "$1"; }

export -f tn_winpath tn_screenshot tn_find_window tn_window_shown tn_focus tn_type tn_key fail winpath use_standins installer start_installer wait_installer run_installer result expect_eq \
  expect_result probe wait_window dialog_text key type_text type_into key_into click screenshot db use_postgresql pg \
  pg_as_server pg_free_port pg_start pg_stop

# ---- cases ----------------------------------------------------------------------

# The case table: cases that run only in some flavors, and why not elsewhere.
declare -A CASE_ONLY_IN=() CASE_WHY_NOT=()
only_in_flavors() {  # name, flavors, why the others do not apply
  CASE_ONLY_IN[$1]=$2
  CASE_WHY_NOT[$1]=$3
}

# Cases that share something besides the machine (a folder, a prefix of their
# own) run one after the other in one lane (see "lanes" below).
declare -A CASE_GROUP=()
same_lane() {  # names..., why
  local name
  for name in "${@:1:$#-1}"; do CASE_GROUP[$name]=$1; done
}

for file in "$ROOT"/tests/windows/cases/*.sh; do
  [ -e "$file" ] && source "$file"
done

selected() {  # flavor/name, patterns...
  local pattern
  [ $# -eq 1 ] && return 0
  for pattern in "${@:2}"; do
    # shellcheck disable=SC2053
    [[ $1 == $pattern || ${1#*/} == $pattern ]] && return 0
  done
  return 1
}

cases=$(declare -F | awk '{print $3}' | grep '^case_' | sort)
for name in "${!CASE_ONLY_IN[@]}" "${!CASE_GROUP[@]}"; do
  grep -qx "case_$name" <<<"$cases" || setup_failed "the case table names '$name', which no case file defines"
done

# ---- lanes ----------------------------------------------------------------------
# The cases of a flavor run in TN_WINDOWS_LANES lanes at once (default 2):
# each lane has its own X display and its own copy of the flavor's prefix,
# made once per flavor and shared by reference (tn_prefix_copy), so that no
# two cases at a time share a window, a keyboard focus or a wine server.
# Cases that share something else say so in the case table and then run one
# after the other in one lane:
#   same_lane NAME... "why"
# A lane takes the next case (or group) that no lane has taken yet, the
# slowest of the last run first.
LANES=${TN_WINDOWS_LANES:-2}

# Runs one case in the current lane; prints its line and records its outcome
# in the lane's file (ok, FAIL or n/a).
run_case() {  # function
  local fn=$1 status why started
  CASE=${fn#case_}
  local only=${CASE_ONLY_IN[$CASE]:-}
  if [ -n "$only" ] && [[ " $only " != *" $FLAVOR "* ]]; then
    echo "n/a $FLAVOR/$CASE: ${CASE_WHY_NOT[$CASE]}"
    echo "n/a" >>"$lane_results"
    return
  fi
  CASE_DIR=$RUN_DIR/$FLAVOR/cases/$CASE
  WORK=$CASE_DIR/work
  mkdir -p "$WORK"
  export CASE CASE_DIR WORK
  started=$SECONDS
  (
    installer_pid= installer_status=
    "$fn"
  ) >"$CASE_DIR/case.log" 2>&1
  status=$?
  echo "$((SECONDS - started))s $FLAVOR/$CASE" >>"$RUN_DIR/times.txt"
  if [ $status -eq 0 ]; then
    echo "ok $FLAVOR/$CASE"
    echo "ok" >>"$lane_results"
  else
    why=$(cat "$CASE_DIR/.fail" 2>/dev/null)
    # The whole report at once, so that the other lane's lines do not cut it.
    {
      echo "FAIL $FLAVOR/$CASE: ${why:-exit status $status (see $CASE_DIR/case.log)}"
      # The case's last words and wine's, for a run whose folders are gone
      # when it is read.
      tail -n 12 "$CASE_DIR/case.log" | sed 's/^/  | /'
      [ -s "$CASE_DIR/wine.log" ] && tail -n 8 "$CASE_DIR/wine.log" | sed 's/^/  wine | /'
    } >"$CASE_DIR/.report"
    cat "$CASE_DIR/.report"
    # What was on the screen and which windows were open when it failed,
    # kept in the case's folder with its logs (the installer is still up).
    tn_screenshot "$CASE_DIR/failed.png" >/dev/null 2>&1 || true
    "$WINE" "$HELPERS/probe.exe" list >"$CASE_DIR/windows.txt" 2>&1 || true
    echo "FAIL" >>"$lane_results"
    # A failed case may leave its installer and boxes open: the next case
    # must not find them.  Every program of the prefix ends; the server
    # comes back for the next case.
    tn_wine_stop
    "$TN_WINESERVER" -w >/dev/null 2>&1
    "$TN_WINESERVER" -p >/dev/null 2>&1
  fi
}

# One lane: its display and prefix, then units of the queue until none is
# left.  A unit is one line of the queue file: the cases that run together.
run_lane() {  # number, queue file
  local number=$1 queue=$2 dir=$RUN_DIR/$FLAVOR/lane-$1 unit fn next
  lane_results=$dir/results
  mkdir -p "$dir"
  : >"$lane_results"
  tn_display_start "$dir" || { echo "FAIL $FLAVOR/(lane $number): $TN_WHY"; echo FAIL >>"$lane_results"; return; }
  trap 'tn_wine_stop; tn_display_stop' EXIT
  trap 'exit 130' INT TERM
  tn_prefix_copy "$shared_prefix" "$dir/prefix" ||
    { echo "FAIL $FLAVOR/(lane $number): $TN_WHY"; echo FAIL >>"$lane_results"; return; }
  export WINEPREFIX=$dir/prefix
  "$TN_WINESERVER" -p </dev/null >/dev/null 2>&1
  while :; do
    # The next unit, taken under a lock so that no two lanes take the same.
    next=$(
      {
        flock 9
        n=$(cat "$queue.next")
        echo $((n + 1)) >"$queue.next"
        echo "$n"
      } 9>"$queue.lock"
    )
    unit=$(sed -n "${next}p" "$queue")
    [ -n "$unit" ] || break
    for fn in $unit; do run_case "$fn"; done
  done
  tn_wine_stop
  rm -rf "$dir/prefix"
}

# Last run's seconds per case of this flavor, for the order of the queue.
declare -A last_seconds=()
if [ -r "$ROOT/out/windows-times.last" ]; then
  while read -r secs name; do last_seconds[$name]=${secs%s}; done <"$ROOT/out/windows-times.last"
fi

passed=0 failed=0 not_applicable=0 skipped=0
declare -A flavor_passed=() flavor_failed=() flavor_seconds=() flavor_note=()

# The x86 flavors in the x86 machine: one boot runs them all, with this run's
# own patterns or the fixed set.  Their lines come as the guest prints them;
# their run files are kept in out/windows/x86-machine/, their seconds join
# times.txt, and their counts the summary.
run_in_machine() {  # patterns...
  local patterns=("$@") output=$RUN_DIR/x86-machine.txt started=$SECONDS all
  all=$(grep -c . <<<"$cases")
  if [ $# -eq 0 ] && [ -z "${TN_X86_MACHINE_ALL:-}" ]; then
    mapfile -t patterns < <(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$ROOT/tests/windows/x86-machine-cases.txt")
  fi
  echo "${machine_flavors[*]} in the x86 machine ($machine_why): ${#patterns[@]} cases or patterns" \
    "(its console: out/x86-machine/console.log)"
  "$ROOT/scripts/x86-machine.sh" build >"$RUN_DIR/x86-machine-build.log" 2>&1 || {
    echo "FAIL x86-machine: the machine could not be made ($(tail -n 1 "$RUN_DIR/x86-machine-build.log"))"
    failed=$((failed + 1))
    return
  }
  "$ROOT/scripts/x86-machine.sh" run "TN_FLAVORS=${machine_flavors[*]}" "TN_WINDOWS_SLOWNESS=${TN_X86_MACHINE_SLOWNESS:-4}" \
    ${TN_WINDOWS_LANES:+"TN_WINDOWS_LANES=$TN_WINDOWS_LANES"} ${WINEDEBUG:+"WINEDEBUG=$WINEDEBUG"} \
    --keep windows:windows/x86-machine -- tests/windows/run.sh "${patterns[@]}" 2>&1 |
    tee "$output" | grep --line-buffered -vE '^windows( [^ ]+)?: '
  cat "$RUN_DIR/x86-machine/times.txt" >>"$RUN_DIR/times.txt" 2>/dev/null
  local line flavor p f n
  if ! line=$(grep -E '^windows: [0-9]+ passed' "$output"); then
    echo "FAIL x86-machine: the run in the machine ended without its summary (out/x86-machine/console.log)"
    failed=$((failed + 1))
    return
  fi
  read -r p f n <<<"$(sed -E 's/^windows: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) not applicable.*/\1 \2 \3/' <<<"$line")"
  passed=$((passed + p)) failed=$((failed + f)) not_applicable=$((not_applicable + n))
  for flavor in "${machine_flavors[@]}"; do
    line=$(grep -E "^windows $flavor: [0-9]+ passed" "$output") || continue
    read -r p f <<<"$(sed -E 's/^[^:]*: ([0-9]+) passed, ([0-9]+) failed.*/\1 \2/' <<<"$line")"
    flavor_passed[$flavor]=$p flavor_failed[$flavor]=$f
    flavor_seconds[$flavor]=$(sed -E 's/.*\(([0-9]+) s\)$/\1/' <<<"$line")
    flavor_note[$flavor]=", in the x86 machine: $((p + f)) of its $all cases"
  done
  echo "x86 machine: $((SECONDS - started)) s in all"
}
[ ${#machine_flavors[@]} -gt 0 ] && run_in_machine "$@"
for FLAVOR in $FLAVORS; do
  tn_wine_flavor "$FLAVOR" || setup_failed "$TN_WHY"
  PLUGINS=$TN_PLUGINS STANDIN=$TN_STANDIN WINE=$TN_WINE
  HELPERS=${TN_WINDOWS_HELPERS:-$ROOT/build/$FLAVOR/tests/windows}
  export FLAVOR PLUGINS STANDIN WINE HELPERS
  flavor_passed[$FLAVOR]=0 flavor_failed[$FLAVOR]=0 flavor_started=$SECONDS
  todo=()
  for fn in $cases; do
    selected "$FLAVOR/${fn#case_}" "$@" && todo+=("$fn")
  done
  [ ${#todo[@]} -gt 0 ] || continue
  if [[ " ${skipped_flavors[*]} " == *" $FLAVOR "* ]]; then
    skipped=$((skipped + ${#todo[@]}))
    echo "SKIPPED $FLAVOR: ${#todo[@]} cases not run: $skip_reason"
    continue
  fi
  for need in "$PLUGINS/tn_dll_sql_exec.dll" "$HELPERS/probe.exe" "$STANDIN/vorovuro.dll"; do
    [ -e "$need" ] || setup_failed "$FLAVOR: $need missing (make dist)"
  done
  # The prefix of the flavor's width, made once (out/wine/) and shared with
  # the demo and run-installer.sh; each lane runs in a fresh copy of it.
  started=$SECONDS
  shared_prefix=$ROOT/out/wine/prefix-$WINEARCH
  tn_prefix "$shared_prefix" 1 || setup_failed "$FLAVOR: $TN_WHY"
  tn_wine_stop
  echo "$((SECONDS - started))s $FLAVOR/(wine prefix)" >>"$RUN_DIR/times.txt"

  # The queue: one line per unit (a case, or the cases of one same_lane
  # group in their order), the slowest of the last run first.
  queue=$RUN_DIR/$FLAVOR/queue
  mkdir -p "$RUN_DIR/$FLAVOR"
  declare -A unit_of=() unit_seconds=()
  for fn in "${todo[@]}"; do
    name=${fn#case_} group=${CASE_GROUP[${fn#case_}]:-$fn}
    unit_of[$group]="${unit_of[$group]:-}${unit_of[$group]:+ }$fn"
    unit_seconds[$group]=$((${unit_seconds[$group]:-0} + ${last_seconds[$FLAVOR/$name]:-0}))
  done
  for group in "${!unit_of[@]}"; do
    echo "${unit_seconds[$group]} ${unit_of[$group]}"
  done | sort -k1,1nr -k2 | cut -d' ' -f2- >"$queue"
  unset unit_of unit_seconds
  echo 1 >"$queue.next"

  lane_pids=()
  for ((lane = 1; lane <= LANES; lane++)); do
    run_lane "$lane" "$queue" &
    lane_pids+=($!)
  done
  # The lanes only: the run's display is a child of this shell too.
  wait "${lane_pids[@]}"
  for ((lane = 1; lane <= LANES; lane++)); do
    results=$RUN_DIR/$FLAVOR/lane-$lane/results
    p=$(grep -cx ok "$results" 2>/dev/null) f=$(grep -cx FAIL "$results" 2>/dev/null) n=$(grep -cx n/a "$results" 2>/dev/null)
    p=${p:-0} f=${f:-0} n=${n:-0}
    passed=$((passed + p)) failed=$((failed + f)) not_applicable=$((not_applicable + n))
    flavor_passed[$FLAVOR]=$((flavor_passed[$FLAVOR] + p)) flavor_failed[$FLAVOR]=$((flavor_failed[$FLAVOR] + f))
  done
  flavor_seconds[$FLAVOR]=$((SECONDS - flavor_started))
done

for FLAVOR in ${machine_flavors[*]} $FLAVORS; do
  [ -n "${flavor_passed[$FLAVOR]:-}" ] || continue
  if [[ " ${skipped_flavors[*]} " == *" $FLAVOR "* ]]; then
    echo "windows $FLAVOR: SKIPPED ($skip_reason)"
  else
    echo "windows $FLAVOR: ${flavor_passed[$FLAVOR]} passed, ${flavor_failed[$FLAVOR]} failed" \
      "(${flavor_seconds[$FLAVOR]:-0} s${flavor_note[$FLAVOR]:-})"
  fi
done
echo "windows: $passed passed, $failed failed, $not_applicable not applicable, $skipped skipped"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
