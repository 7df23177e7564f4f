#!/usr/bin/env bash
# The demo: an Italian installer, built from installer/sample.nsi, runs the
# sample update scripts through the plug-in on the embedded practice
# database, under wine; then the database's content is printed.
#
#   scripts/demo.sh [FLAVOR]     amd64-unicode (default), x86-unicode or
#                                x86-ansi (the flavor practices run today,
#                                inside 32-bit wine)
#
# The installers show on a private X display (Xvfb) of the demo's own, so no
# key it types can reach anyone's windows; DEMO_DISPLAY=:0 shows them on that
# display instead.  Everything it makes is under out/demo/ (the practice
# folder is out/demo/practice, its database tarvenix.db, the outcomes
# aggiornamento.log, the screenshots *.png).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FLAVOR=${1:-${FLAVOR:-amd64-unicode}}
DEMO=$ROOT/out/demo
PRACTICE=$DEMO/practice
# shellcheck source=lib/wine.sh
source "$ROOT/scripts/lib/wine.sh"

die() { echo "demo: $*" >&2; exit 1; }

tn_wine_flavor "$FLAVOR" || die "$TN_WHY"
# Where the kernel runs no 32-bit programs, the x86 flavors' demo runs in the
# x86 machine (scripts/x86-machine.sh), and out/demo comes back from there.
if [[ $FLAVOR == x86-* ]] && why=$("$ROOT/scripts/x86-machine.sh" needed); then
  echo "== the demo runs in the x86 machine ($why; its console: out/x86-machine/console.log)"
  "$ROOT/scripts/x86-machine.sh" build >/dev/null || die "the x86 machine could not be made (make x86-machine)"
  # Emulated, it is slower: a tenth of the large file, and longer waits.
  exec "$ROOT/scripts/x86-machine.sh" run TN_DEMO_LINES=2000 TN_WINDOWS_SLOWNESS=4 --keep demo -- scripts/demo.sh "$FLAVOR"
fi
if [[ $FLAVOR == x86-* ]] && why=$(tn_no_32bit); then
  die "the $FLAVOR flavor runs in 32-bit wine, which this machine cannot run: $why"
fi
PROBE=$ROOT/build/$FLAVOR/tests/windows/probe.exe
for need in "$TN_PLUGINS/tn_dll_sql_exec.dll" "$TN_STANDIN/vorovuro.dll" "$PROBE"; do
  [ -e "$need" ] || die "${need#"$ROOT"/} missing (make dist)"
done
mkdir -p "$DEMO"

# A fresh practice: the stand-in libraries and the practice's own objects.
rm -rf "$PRACTICE"
mkdir -p "$PRACTICE"
cp "$TN_STANDIN"/*.dll "$PRACTICE/"
if [ -e "$ROOT/dist/standin/sql/practice_sqlite.sql" ]; then
  sqlite3 "$PRACTICE/tarvenix.db" <"$ROOT/dist/standin/sql/practice_sqlite.sql"
  # The practice's users, for the login that opens the table update.
  sqlite3 "$PRACTICE/tarvenix.db" <"$ROOT/dist/standin/sql/sample_users.sql"
fi

echo "== building the installer ($FLAVOR)"
makensis -V2 -NOCD -X"!addincludedir \"$ROOT/installer\"" -DPLUGINS_DIR="$ROOT/dist/Plugins" -DTARGET="$FLAVOR" \
  -DPRACTICE_DIR="$(tn_winpath "$PRACTICE")" -DSCRIPTS_DIR="$(tn_winpath "$ROOT/installer")" \
  -DOUT_FILE="$DEMO/tarvenix_aggiornamento.exe" "$ROOT/installer/sample.nsi"

# Whatever the demo started ends with it, on every path: the installer by
# its id, wine's programs and server, the X display.
installer=
cleanup() {
  if [ -n "$installer" ]; then tn_end "$installer"; fi
  tn_wine_stop
  tn_display_stop
  tn_tmp_end
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
tn_tmp_start || die "$TN_WHY"
if [ -n "${DEMO_DISPLAY:-}" ]; then
  export DISPLAY=$DEMO_DISPLAY
  where="display $DISPLAY"
else
  tn_display_start "$DEMO" || die "$TN_WHY"
  where="a private X display ($DISPLAY, Xvfb: nothing shows on your screen; the screenshots are in out/demo/)"
fi

# A fresh copy of the prefix of the flavor's width, made once and shared by
# reference with the tests (tn_prefix_shared).
WINEPREFIX=$ROOT/out/wine/prefix-$WINEARCH tn_prefix_made || echo "== preparing wine for $FLAVOR (once)"
tn_prefix_shared "$DEMO/prefix-$WINEARCH" || die "$TN_WHY"

# The failure of a step: the screen is photographed first, while everything
# is still up, then the installer is ended.
give_up() {  # what the demo was waiting for
  tn_screenshot "$DEMO/hung.png" || true
  tn_wine_stop
  die "$1 (the screen at that moment: out/demo/hung.png)"
}

# Runs INSTALLER in the practice folder in the background; sets installer.
start() {  # exe, log
  (cd "$PRACTICE" && exec "$TN_WINE" "$1" </dev/null >"$2" 2>&1) &
  installer_log=$2
  installer=$!
}

# Waits for the installer to end, up to SECS; a non-zero end is a failure.
finish() {  # secs, what it is
  local deadline=$((SECONDS + $1))
  while kill -0 "$installer" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || give_up "$2 did not finish within $1 s"
    sleep 0.2
  done
  local status=0
  wait "$installer" || status=$?
  installer=
  [ $status -eq 0 ] || give_up "$2 ended early: $(tn_exit_reason $status "$installer_log")"
}

echo "== running the installer on $where"
start "$DEMO/tarvenix_aggiornamento.exe" "$DEMO/wine.log"
finish 120 "the installer"

echo "== outcomes (aggiornamento.log)"
tr -d '\r' <"$PRACTICE/aggiornamento.log" | iconv -f CP1252 -t UTF-8
echo "== the plug-in's support log (aggiornamento_supporto.log)"
tr -d '\r' <"$PRACTICE/aggiornamento_supporto.log" | iconv -f CP1252 -t UTF-8
echo "== what the database holds"
for table in note_aggiornamento ambulatori; do
  echo "-- $table"
  sqlite3 -header -column "$PRACTICE/tarvenix.db" "SELECT * FROM $table" | iconv -f CP1252 -t UTF-8
done

# ---- the reference tables ------------------------------------------------------
# The main job: installer/aggiornamento_tabelle.nsi asks a practice user to log
# in (the login dialog is typed into below, as a person would, and
# photographed into out/demo/login.png), then updates the practice's reference
# tables from the sample update data files (standin/data/) and loads the exam
# synonyms of sinonimi.txt, with the progress panel on the page.  The practice
# starts from rows of an earlier update, some changed by the practice; the
# summary compares the tables before and after.  A screenshot of the panel
# during the largest load goes to out/demo/pannello.png.
LOGIN_USER=medico LOGIN_PASSWORD=tarvenix SYNONYM_SET=S01
DATA=$DEMO/dati
rm -rf "$DATA" && mkdir -p "$DATA"
cp "$ROOT"/standin/data/*.txt "$DATA/"
# Part of a table, loaded with a filter: 20,000 municipalities of province ZZ
# (TN_DEMO_LINES others).
for i in $(seq 1 "${TN_DEMO_LINES:-20000}"); do
  printf "Z%05d,'Comune di prova n. %d, localit\xe0','ZZ','00000',N,'2013-03-01 00:00:00.000000'\r\n" "$i" "$i"
done >"$DATA/comuni_zz.txt"
sqlite3 "$PRACTICE/tarvenix.db" <"$ROOT/standin/data/practice_before.sql"
cp "$PRACTICE/tarvenix.db" "$DEMO/prima.db"

echo "== building the table update installer ($FLAVOR)"
makensis -V2 -NOCD -X"!addincludedir \"$ROOT/installer\"" -DPLUGINS_DIR="$ROOT/dist/Plugins" -DTARGET="$FLAVOR" \
  -DPRACTICE_DIR="$(tn_winpath "$PRACTICE")" -DDATA_DIR="$(tn_winpath "$DATA")" -DLARGE_FILE=comuni_zz.txt \
  -DLOGIN_USER="$LOGIN_USER" -DSYNONYM_SET="$SYNONYM_SET" -DAUTO_START=1 \
  -DOUT_FILE="$DEMO/tarvenix_tabelle.exe" "$ROOT/installer/aggiornamento_tabelle.nsi"

echo "== running it on $where"
rm -f "$DEMO/pannello.png" "$DEMO/login.png" "$DEMO/hung.png"
start "$DEMO/tarvenix_tabelle.exe" "$DEMO/wine_tabelle.log"

# The login, as a person does it: the offered user name is filled in and the
# password field has the focus, so the password is typed and confirmed with
# Return, each into the dialog just found and focused.  Then the demo waits
# for that dialog to close, and for what comes next: the installer's window,
# or the login dialog again when the password was refused (typed again, three
# times at most).
LOGIN='^Database Login$' MAIN='aggiornamento tabelle'
logged_in=
for attempt in 1 2 3; do
  tn_find_window "$LOGIN" 120 "$installer" || give_up "waiting for the login dialog: $TN_WHY"
  wid=$TN_WID
  tn_type "$wid" "$LOGIN" "$LOGIN_PASSWORD" || give_up "typing the password: $TN_WHY"
  # The photograph shows the offered name and the masked password.
  [ "$attempt" = 1 ] && { tn_screenshot "$DEMO/login.png" || true; }
  tn_key "$wid" "$LOGIN" Return || give_up "confirming the login: $TN_WHY"
  tn_wait_gone "$wid" "$LOGIN" 60 || give_up "waiting for the login dialog to close after Return: $TN_WHY"
  tn_find_window "$LOGIN|$MAIN" 120 "$installer" ||
    give_up "waiting for the installer's window (or the login again) after the login: $TN_WHY"
  next=$TN_WID
  if ! tn_window_shown "$next" "$LOGIN"; then logged_in=1; break; fi
done
[ -n "$logged_in" ] || give_up "the password was refused three times"

probe() { "$TN_WINE" "$PROBE" "$@" 2>>"$DEMO/probe.log" | tr -d '\r'; }
title=$(xdotool getwindowname "$next")

# The first page (which lets NSIS show button 3) is passed over by
# AUTO_START.  The panel is photographed once a quarter of the filtered load
# has reached the database (the status line changes at most every half
# second), and read there: button 3 must be visible and read "Abbandona".
deadline=$((SECONDS + 300 * ${TN_WINDOWS_SLOWNESS:-1})) abandon_button=
while kill -0 "$installer" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || give_up "the table update installer did not finish within $((300 * ${TN_WINDOWS_SLOWNESS:-1})) s"
  if [ ! -e "$DEMO/pannello.png" ] &&
     [ "$(sqlite3 -cmd ".timeout 200" "$PRACTICE/tarvenix.db" \
          "SELECT (SELECT count(*) FROM comu_diz WHERE comu_prov = 'ZZ') >= 5000 AND
                  (SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz') <> ''" 2>/dev/null)" = 1 ]; then
    tn_screenshot "$DEMO/pannello.png" || true
    abandon_button=$(probe control "$title" 3 | cut -f3,5)
  fi
  sleep 0.2
done
status=0
wait "$installer" || status=$?
installer=
[ $status -eq 0 ] || give_up "the table update installer ended early: $(tn_exit_reason $status "$installer_log")"

LOG=$(tr -d '\r' <"$PRACTICE/aggiornamento_tabelle.log")
echo "== login"
IFS='|' read -r _ user userid <<<"$(grep '^login|' <<<"$LOG")"
echo "user $user, password typed: userid ${userid:-(none)}," \
  "$(sqlite3 "$PRACTICE/tarvenix.db" "SELECT nome FROM users WHERE userid = '$userid'" | iconv -f CP1252 -t UTF-8)"
echo "== outcomes (tabella|stato prima|esito|stato dopo)"
grep -v '^login|\|^sinonimi|' <<<"$LOG"

echo "== the tables before and after"
summary() {  # table, key expression, filter
  local t=$1 key=$2 filter=${3:-1=1}
  sqlite3 -separator ' | ' "$PRACTICE/tarvenix.db" "ATTACH '$DEMO/prima.db' AS b;
    SELECT printf('%-28s', '$t'),
      (SELECT count(*) FROM b.$t WHERE $filter), (SELECT count(*) FROM main.$t WHERE $filter),
      (SELECT count(*) FROM main.$t WHERE $filter AND $key NOT IN (SELECT $key FROM b.$t)),
      (SELECT count(*) FROM (SELECT * FROM main.$t WHERE $filter EXCEPT SELECT * FROM b.$t)
         WHERE $key IN (SELECT $key FROM b.$t)),
      (SELECT count(*) FROM b.$t WHERE $filter AND $key NOT IN (SELECT $key FROM main.$t))"
}
echo "tabella                      | prima | dopo | inserite | aggiornate | cancellate"
summary comu_diz comu_cod "comu_prov <> 'ZZ'"
summary lnk_acc "lnk_gru || '|' || lnk_acc"
# Synonym rows: copies under TN + set code, complete new rows of 4 characters
# whose acc_orig starts with three blanks.
SYNONYM="(rowid LIKE 'TN$SYNONYM_SET%' OR (length(rowid) = 4 AND coalesce(acc_orig, '') LIKE '   %'))"
summary tab_acc rowid "NOT $SYNONYM"
summary tab_vac vac_cod
summary cprobl cpr_cod
summary contatori riga_id
summary mn_v_tbl_note_prescrizione nota_id
summary notessn ID
summary mn_v_tbl_generica "gen_tipo || '|' || gen_cod"
summary tab_atc atc_cod
summary comu_diz comu_cod "comu_prov = 'ZZ'" | sed "s/^comu_diz                   /comu_diz, provincia ZZ     /"
echo "-- changes of the practice kept by the update"
sqlite3 -separator ' | ' "$PRACTICE/tarvenix.db" \
  "SELECT 'tab_acc', rowid, acc_descr, 'consegnato: ' || acc_orig, acc_short FROM tab_acc
     WHERE acc_descr <> acc_orig AND NOT $SYNONYM
   UNION ALL
   SELECT 'tab_vac', vac_cod, vac_descr, 'consegnato: ' || vac_orig, vac_rich FROM tab_vac WHERE vac_descr <> vac_orig" |
  iconv -f CP1252 -t UTF-8
echo "-- comu_diz"
sqlite3 -separator ' | ' "$PRACTICE/tarvenix.db" "SELECT * FROM comu_diz WHERE comu_prov <> 'ZZ' ORDER BY comu_cod" |
  iconv -f CP1252 -t UTF-8
echo "== the synonym load (set $SYNONYM_SET, sinonimi.txt)"
IFS='|' read -r _ _ outcome <<<"$(grep '^sinonimi|' <<<"$LOG")"
sqlite3 "$PRACTICE/tarvenix.db" "SELECT 'result ${outcome:-(none)}: ' ||
    (SELECT count(*) FROM tab_acc WHERE rowid LIKE 'TN$SYNONYM_SET%') || ' copied rows, ' ||
    (SELECT count(*) FROM tab_acc WHERE length(rowid) = 4 AND coalesce(acc_orig, '') LIKE '   %') ||
    ' complete new rows'"
sqlite3 -separator ' | ' "$PRACTICE/tarvenix.db" \
  "SELECT rowid, acc_descr, CASE k WHEN 1 THEN 'copia di ' || substr(rowid, instr(rowid, '_') + 1) ELSE 'riga nuova' END, acc_status, acc_short
     FROM (SELECT 1 AS k, rowid, acc_descr, acc_status, acc_short FROM tab_acc WHERE rowid LIKE 'TN$SYNONYM_SET%'
           UNION ALL
           SELECT 2, rowid, '''' || acc_descr || '''', acc_status, acc_short FROM tab_acc
            WHERE length(rowid) = 4 AND coalesce(acc_orig, '') LIKE '   %')
    ORDER BY k, rowid" | iconv -f CP1252 -t UTF-8
[ -e "$DEMO/login.png" ] && echo "== the login dialog: out/demo/login.png"
if [ -e "$DEMO/pannello.png" ]; then
  echo "== the panel during a load: out/demo/pannello.png"
  [ "$abandon_button" = $'1\tAbbandona' ] ||
    die "button 3 of the panel is not a visible \"Abbandona\" in out/demo/pannello.png (visible, text: ${abandon_button:-unread})"
fi
