#!/usr/bin/env bash
# Tries an installer of one's own: compiles it with the plug-in and the
# include folder of this checkout, and runs it under wine on a private X
# display against a fresh sample practice.
#
#   scripts/run-installer.sh [OPTIONS] MY.nsi [FLAVOR]
#   make run-installer NSI=MY.nsi [FLAVOR=x86-ansi] [ARGS="--postgresql"]
#
# FLAVOR (x86-ansi, x86-unicode or amd64-unicode) becomes the installer's
# Target unless the script sets its own; the installer runs in the wine of
# its width (32-bit wine for x86).  After `make dist`.
#
# The sample practice, in out/run/NAME/practice: the stand-in libraries of
# the installer's width, the database tarvenix.db with the practice's
# objects and sample users (medico / tarvenix), and the sample update data
# files in its folder dati/.  The installer gets it as its installation
# folder (/D=) and as the define PRACTICE_DIR (DATA_DIR names its dati/,
# OUT_FILE a place for the installer in out/run/NAME/, for scripts that take
# them, as the examples of installer/ do); like any installer under NSIS
# 3, it must name it in its .onInit or before the first call with
#   !insertmacro TN_PRACTICE_LIBRARY_FOLDER "$INSTDIR"
# (or "${PRACTICE_DIR}") for the plug-in to find vorovuro.dll there.
#
# The run presses what a person would: each page's button 1 (Next, Install,
# Close) once it is enabled, a password into each login dialog (the ones
# given, in order; Cancel once they are used up), and OK on a message box
# after photographing it and noting its text.  The installer's details list
# is kept in details.txt, as it stood when the last page was left.
#
# Options:
#   --postgresql      the practice database on a private PostgreSQL server
#                     (stopped at the end) instead of the embedded SQLite file
#   --silent          runs the installer with /S (no pages, no panel)
#   --password TEXT   typed into the login dialog (default tarvenix); given
#                     more than once, the passwords are tried in order, one
#                     per login dialog, and the dialog after the last one is
#                     answered with Cancel
#   --cancel-login    answers Cancel to the login dialog once the passwords
#                     given (none, unless --password comes too) are used up
#   --timeout SECS    gives up after SECS (default 300), photographing first
#   -D NAME=VALUE     passed to makensis (repeatable)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
die() { echo "run-installer: $*" >&2; exit 1; }

postgresql= silent= passwords=() cancel_login= timeout=300 defines=()
while [ $# -gt 0 ]; do
  case $1 in
    --postgresql) postgresql=1 ;;
    --silent) silent=1 ;;
    --password) passwords+=("${2?}"); shift ;;
    --cancel-login) cancel_login=1 ;;
    --timeout) timeout=${2?}; shift ;;
    -D) defines+=("-D${2?}"); shift ;;
    -D*) defines+=("$1") ;;
    -h | --help) usage ;;
    -*) echo "run-installer: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
# No password given and no Cancel asked for: the sample practice's own.
[ ${#passwords[@]} -gt 0 ] || [ -n "$cancel_login" ] || passwords=(tarvenix)
nsi=$(realpath "$1")
[ -f "$nsi" ] || die "no installer script $1"
flavor=${2:-}
name=$(basename "$nsi" .nsi)
OUT=$ROOT/out/run/$name
PRACTICE=$OUT/practice

for f in x86-ansi x86-unicode amd64-unicode; do
  [ -e "$ROOT/dist/Plugins/$f/tn_dll_sql_exec.dll" ] || die "dist/Plugins/$f missing (make dist)"
done
rm -rf "$OUT"
mkdir -p "$PRACTICE/dati"

# ---- compiling ------------------------------------------------------------------
# In the script's own folder, as makensis does by default, so that its
# relative paths (OutFile, File, !include) mean what they mean to its author.
plugin_dirs=()
for f in x86-ansi x86-unicode amd64-unicode; do
  plugin_dirs+=(-X"!addplugindir /$f \"$ROOT/dist/Plugins/$f\"")
done
target=()
[ -n "$flavor" ] && target=(-X"Target $flavor" -DTARGET="$flavor")
echo "== compiling $1${flavor:+ for $flavor}"
if ! makensis -V4 "${plugin_dirs[@]}" -X"!addincludedir \"$ROOT/installer\"" "${target[@]}" \
     -DPLUGINS_DIR="$ROOT/dist/Plugins" -DPRACTICE_DIR="$(tn_winpath "$PRACTICE")" \
     -DDATA_DIR="$(tn_winpath "$PRACTICE/dati")" -DOUT_FILE="$OUT/$name.exe" "${defines[@]}" "$nsi" >"$OUT/makensis.log" 2>&1; then
  grep -iE 'error|warning' "$OUT/makensis.log" | head -5 >&2
  die "makensis failed (all of it in ${OUT#"$ROOT"/}/makensis.log)"
fi
exe=$(sed -nE 's/^Output: "(.*)"\r?$/\1/p' "$OUT/makensis.log" | tail -1)
[[ $exe == /* ]] || exe=$(dirname "$nsi")/$exe
[ -f "$exe" ] || die "makensis named no installer it wrote (see ${OUT#"$ROOT"/}/makensis.log)"
built=$(sed -nE 's/^Target: ([a-z0-9-]+).*/\1/p' "$OUT/makensis.log" | tail -1)
[ -z "$flavor" ] || [ "$built" = "$flavor" ] ||
  echo "note: the script sets its own Target: the installer is $built, not $flavor"
# makensis's own account of the script (-V4 names every macro it inserts),
# so that a macro inserted from an included file, or from a macro of one,
# counts as the script's.
grep -qE '^!insertmacro: TN_PRACTICE_LIBRARY_FOLDER'$'\r''?$' "$OUT/makensis.log" ||
  echo "note: the script never inserts TN_PRACTICE_LIBRARY_FOLDER; under NSIS 3 the plug-in then cannot load the practice's libraries"

# The wine of the installer's width: the PE header's machine field.
case $(od -An -tx1 -j "$(($(od -An -tu4 -j 60 -N 4 "$exe") + 4))" -N 2 "$exe" | tr -d ' ') in
  4c01) width_flavor=x86-ansi ;;
  6486) width_flavor=amd64-unicode ;;
  *) die "$exe is neither a 32-bit nor a 64-bit Windows program" ;;
esac
tn_wine_flavor "$width_flavor" || die "$TN_WHY"
if [ "$WINEARCH" = win32 ] && why=$(tn_no_32bit); then
  die "a 32-bit installer needs 32-bit wine, which this machine cannot run: $why"
fi
PROBE=$ROOT/build/$width_flavor/tests/windows/probe.exe
[ -e "$PROBE" ] || die "${PROBE#"$ROOT"/} missing (make dist)"
probe() { "$TN_WINE" "$PROBE" "$@" 2>>"$OUT/probe.log" | tr -d '\r'; }

# ---- the sample practice --------------------------------------------------------
cp "$TN_STANDIN"/*.dll "$PRACTICE/"
cp "$ROOT"/standin/data/*.txt "$PRACTICE/dati/"
sql=$ROOT/standin/sql
installer=
cleanup() {
  if [ -n "$installer" ]; then tn_end "$installer"; fi
  tn_wine_stop
  tn_display_stop
  if [ -n "$postgresql" ]; then
    # What the database holds at the end, before the server goes.
    [ -n "${PGPORT:-}" ] && { pg_dump --no-owner tarvenix >"$OUT/tarvenix.sql" 2>/dev/null || true; }
    pg_stop
  fi
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
if [ -n "$postgresql" ]; then
  source "$ROOT/scripts/postgres.sh"
  chmod 755 "$OUT"
  pg_start "$OUT/pg" "" "$sql/practice_postgresql.sql" || die "$pg_failure"
  psql -X -q -v ON_ERROR_STOP=1 -f "$sql/sample_users.sql" >/dev/null || die "the sample users did not apply"
  database="PostgreSQL, stopped at the end; its content in ${OUT#"$ROOT"/}/tarvenix.sql"
else
  sqlite3 "$PRACTICE/tarvenix.db" <"$sql/practice_sqlite.sql"
  sqlite3 "$PRACTICE/tarvenix.db" <"$sql/sample_users.sql"
  database="${PRACTICE#"$ROOT"/}/tarvenix.db"
fi

# ---- running --------------------------------------------------------------------
tn_display_start "$OUT" || die "$TN_WHY"
tn_prefix_shared "$ROOT/out/run/prefix-$WINEARCH" || die "$TN_WHY"
bits=64; [ "$WINEARCH" = win32 ] && bits=32
echo "== running $(basename "$exe") (${built:-$width_flavor}, in $bits-bit wine) on a private X display ($DISPLAY)"
args=()
[ -n "$silent" ] && args+=(/S)
args+=("/D=$(tn_winpath "$PRACTICE")")
(cd "$PRACTICE" && exec "$TN_WINE" "$exe" "${args[@]}" </dev/null >"$OUT/wine.log" 2>&1) &
installer=$!

# What each top-level window is: the login dialog, the installer's window
# (a dialog holding its page, itself a dialog), or a message box.
LOGIN='^Database Login$'
dialogs=0 logins=0 status= details=
: >"$OUT/dialogs.txt"
rm -f "$OUT/details.txt"
deadline=$((SECONDS + timeout))
while kill -0 "$installer" 2>/dev/null; do
  if [ $SECONDS -ge $deadline ]; then
    tn_screenshot "$OUT/hung.png" || true
    tn_end "$installer"
    installer=
    tn_wine_stop
    status="was still running after $timeout s and was ended (the screen before: ${OUT#"$ROOT"/}/hung.png)"
    break
  fi
  tn_screenshot "$OUT/screen.new.png" && mv "$OUT/screen.new.png" "$OUT/screen.png"
  if tn_find_window "$LOGIN" 0 2>/dev/null; then
    wid=$TN_WID
    logins=$((logins + 1))
    if [ $logins -le ${#passwords[@]} ]; then
      echo "login $logins: typing password $logins of ${#passwords[@]}" >>"$OUT/dialogs.txt"
      tn_type "$wid" "$LOGIN" "${passwords[$((logins - 1))]}" && tn_key "$wid" "$LOGIN" Return
    else
      echo "login $logins: Cancel" >>"$OUT/dialogs.txt"
      probe press "Database Login" 2 >/dev/null
    fi
    tn_wait_gone "$wid" "$LOGIN" 60 || { status="left the login dialog open"; continue; }
    continue
  fi
  while IFS=$'\t' read -r hwnd class title; do
    [ "$class" = "#32770" ] || continue
    controls=$(probe controls "$title") || continue
    if grep -qP '^\d+\t#32770\t1\t' <<<"$controls"; then
      # The installer's window: its details list as it stands (the last
      # reading is the whole list), then button 1 once enabled, as a person
      # goes on.
      probe details "$title" >"$OUT/details.new" 2>/dev/null && mv "$OUT/details.new" "$OUT/details.txt"
      grep -qP '^1\tButton\t1\t1\t' <<<"$controls" && probe press "$title" 1 >/dev/null
    elif [ "$title" != "Database Login" ]; then
      dialogs=$((dialogs + 1))
      tn_screenshot "$OUT/dialog-$dialogs.png" || true
      { echo "dialog $dialogs (dialog-$dialogs.png):"; probe text "$title" | sed 's/^/  /'; } >>"$OUT/dialogs.txt"
      probe press "$title" 1 >/dev/null || probe press "$title" 2 >/dev/null || probe close "$title" >/dev/null
      probe gone "$title" 5000 >/dev/null || true
    fi
  done < <(probe list)
  sleep 0.5
done
rm -f "$OUT/details.new"
if [ -z "$status" ]; then
  code=0
  wait "$installer" || code=$?
  installer=
  if [ $code -eq 0 ]; then status="ended with status 0"
  else status="ended early: $(tn_exit_reason $code "$OUT/wine.log")"; fi
fi
if [ -s "$OUT/details.txt" ]; then
  details="${OUT#"$ROOT"/}/details.txt ($(wc -l <"$OUT/details.txt") lines of the installer's details list)"
elif [ -n "$silent" ]; then
  details="none: a silent installer shows no details list (the plug-in's support log, TN_LOG_FILE, keeps its lines)"
else
  details="none: the installer's details list was empty or never shown"
fi

echo "== the installer $status"
echo "results:"
echo "  database     $database"
echo "  practice     ${PRACTICE#"$ROOT"/}/ (the installer's working folder; logs it writes land here)"
echo "  details      $details"
echo "  dialogs      ${OUT#"$ROOT"/}/dialogs.txt ($dialogs message boxes, each photographed; $logins login dialogs)"
echo "  screenshot   ${OUT#"$ROOT"/}/screen.png (the last look at the screen while it ran)"
echo "  logs         ${OUT#"$ROOT"/}/makensis.log, ${OUT#"$ROOT"/}/wine.log"
[[ $status == "ended with status 0" ]]
