# The installer of the README, taken from README.md itself, compiled with the
# command line the README gives and run as a reader would run it: the practice
# in C:\Tarvenix with the stand-ins and the sample users, the installer beside
# aggiornamento.sql and the folder "dati" of the sample update data files.

case_readme_example_runs_on_the_samples() {
  local flavor setup practice
  flavor=$(basename "$PLUGINS")
  "$ROOT/scripts/nsis-blocks.sh" "$CASE_DIR/blocks" "$ROOT/README.md" || fail "cannot read the README's blocks"
  [ -e "$CASE_DIR/blocks/aggiornamento.nsi" ] || fail "README.md has no block marked as aggiornamento.nsi"

  # The practice, where the README's InstallDir names it.
  practice=$WINEPREFIX/drive_c/Tarvenix
  rm -rf "$practice" && mkdir -p "$practice"
  use_standins "$practice"
  sqlite3 "$practice/tarvenix.db" <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  sqlite3 "$practice/tarvenix.db" <"$ROOT/standin/sql/sample_users.sql" || fail "the sample users did not apply"

  # The installer and what lies beside it; the README's block names
  # amd64-unicode, and its Target line is set to the flavor of this run.  It
  # is compiled with the README's command line, from the top folder.
  setup=$CASE_DIR
  mkdir -p "$setup/dati"
  sed -E -e "s/^Target[[:space:]].*/Target $flavor/" -e '/^Unicode[[:space:]]/d' \
    "$CASE_DIR/blocks/aggiornamento.nsi" >"$setup/aggiornamento.nsi"
  cp "$ROOT/installer/sample.sql" "$setup/aggiornamento.sql"
  cp "$ROOT"/standin/data/*.txt "$setup/dati/"
  (cd "$ROOT" && makensis -V2 -X"!addplugindir /$flavor $PWD/dist/Plugins/$flavor" -X"!addincludedir $PWD/installer" \
    "$setup/aggiornamento.nsi") >"$CASE_DIR/makensis.log" 2>&1 ||
    fail "makensis: $(grep -iE 'error|warning' "$CASE_DIR/makensis.log" | head -3 | tr '\n' ' ')"
  [ -e "$setup/aggiornamento.exe" ] || fail "makensis wrote no aggiornamento.exe"

  local title="Tarvenix: aggiornamento Setup"
  start_installer aggiornamento
  wait_window "$title: Installation Folder" 30000
  probe press "$title: Installation Folder" 1 >/dev/null || fail "cannot press Install"
  wait_window "Database Login" 30000
  probe settext "Database Login" 103 tarvenix >/dev/null || fail "no password field"
  probe press "Database Login" 1 >/dev/null || fail "no OK button"
  # Done when the page says so; no box on the way (a failure would show one).
  probe wait "$title: Completed" 120000 >/dev/null || {
    screenshot "$CASE-incomplete"
    fail "the installer did not complete: $(probe list | cut -f3 | tr '\n' ' ')"
  }
  screenshot "$CASE"
  expect_eq "button 1 at the end" $'1\tButton\t1\t1\t&Close' "$(probe control "$title: Completed" 1)"
  probe press "$title: Completed" 1 >/dev/null
  wait_installer 30

  local db=(sqlite3 "$practice/tarvenix.db")
  expect_eq "rows of the update script" 2 "$("${db[@]}" "SELECT COUNT(*) FROM note_aggiornamento")"
  expect_eq "tab_vac rows" "$(grep -c . "$setup/dati/tab_vac.txt")" "$("${db[@]}" "SELECT COUNT(*) FROM tab_vac")"
  expect_eq "tab_acc rows" "$(grep -c . "$setup/dati/acc_catalogo.txt")" \
    "$("${db[@]}" "SELECT COUNT(*) FROM tab_acc WHERE acc_short IS NOT '(*)'")"
  expect_eq "registry rows" $'upd_acc_catalogo|2013-03-01 00:00:00.000000\nupd_tab_vac|2013-03-01 00:00:00.000000' \
    "$("${db[@]}" "SELECT tabella, data_upd FROM tables ORDER BY tabella")"
  # The synonyms: copies of the catalogue rows the acc_catalogo load brought,
  # and the two complete new rows of the file.
  expect_eq "copied synonym rows" "TNS011_ACC0001 TNS011_ACC0003 TNS012_ACC0001" \
    "$("${db[@]}" "SELECT rowid FROM tab_acc WHERE rowid LIKE 'TNS01%' ORDER BY 1" | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "complete new synonym rows" "S901 S902" \
    "$("${db[@]}" "SELECT rowid FROM tab_acc WHERE acc_short = '(*)' AND rowid LIKE 'S9%' ORDER BY 1" | tr '\n' ' ' | sed 's/ $//')"
}
