# The installer of the documentation's front page, as the release ships it:
# Examples/tn_dll_sql_exec/aggiornamento.nsi of the release zip, with the
# aggiornamento.sql and the folder "dati" that lie beside it there, compiled
# from the unpacked zip alone (its Plugins and Include folders) with
# -DTARGET= of the flavor, and run as a reader would run it: the practice in
# C:\Tarvenix with the stand-ins and the sample users.  The block it comes
# from must be the one of docs/README.md.

# The release zip unpacked into FOLDER; sets RELEASE to it.
unpack_release() {  # folder
  local zip
  zip=$(ls "$ROOT"/dist/tn_dll_sql_exec-*.zip 2>/dev/null | head -n 1)
  [ -n "$zip" ] || fail "no release zip in dist/ (make dist)"
  rm -rf "$1" && mkdir -p "$1"
  unzip -q "$zip" -d "$1" || fail "the release zip does not unpack"
  RELEASE=$1
}

# makensis with the unpacked release's plug-in and macros, in the example's folder.
release_makensis() {  # example folder, script, log, defines...
  local dir=$1 script=$2 log=$3
  (cd "$dir" && makensis -V2 -DTARGET="$FLAVOR" \
    -X"!addplugindir /$FLAVOR $RELEASE/Plugins/$FLAVOR" -X"!addincludedir $RELEASE/Include" "${@:4}" "$script") \
    >"$log" 2>&1 || fail "makensis $script: $(grep -iE 'error|warning' "$log" | head -3 | tr '\n' ' ')"
}

case_readme_example_runs_on_the_samples() {
  local practice setup
  "$ROOT/scripts/nsis-blocks.sh" "$CASE_DIR/blocks" "$ROOT/docs/README.md" || fail "cannot read the front page's blocks"
  [ -e "$CASE_DIR/blocks/aggiornamento.nsi" ] || fail "docs/README.md has no block marked as aggiornamento.nsi"
  unpack_release "$CASE_DIR/release"
  setup=$RELEASE/Examples/tn_dll_sql_exec
  cmp -s "$CASE_DIR/blocks/aggiornamento.nsi" "$setup/aggiornamento.nsi" ||
    fail "the release's aggiornamento.nsi is not the front page's block"
  [ -e "$setup/aggiornamento.sql" ] && [ -e "$setup/dati/tab_vac.txt" ] ||
    fail "the release lacks aggiornamento.sql or dati/ beside the example"

  # The practice, where the example's InstallDir names it.
  practice=$WINEPREFIX/drive_c/Tarvenix
  rm -rf "$practice" && mkdir -p "$practice"
  use_standins "$practice"
  sqlite3 "$practice/tarvenix.db" <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  sqlite3 "$practice/tarvenix.db" <"$ROOT/standin/sql/sample_users.sql" || fail "the sample users did not apply"

  release_makensis "$setup" aggiornamento.nsi "$CASE_DIR/makensis.log"
  [ -e "$setup/aggiornamento.exe" ] || fail "makensis wrote no aggiornamento.exe"
  # The installer finds its files beside it ($EXEDIR): it runs from the examples' folder.
  CASE_DIR=$setup start_installer aggiornamento

  local title="Tarvenix: aggiornamento Setup"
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
