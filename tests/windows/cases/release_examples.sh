# The examples of the release as shipped: compiled from the unpacked release
# zip alone (its Plugins and Include folders) with -DTARGET= of the flavor
# and the defines their comments name, their scripts and data files taken
# from beside them, and run against the sample practice.  The front page's
# aggiornamento.nsi runs in readme_example.sh; unpack_release and
# release_makensis come from there.

# A fresh sample practice in FOLDER: the stand-ins, the practice's objects
# and the sample users.
release_practice() {  # folder
  rm -rf "$1" && mkdir -p "$1"
  use_standins "$1"
  sqlite3 "$1/tarvenix.db" <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  sqlite3 "$1/tarvenix.db" <"$ROOT/standin/sql/sample_users.sql" || fail "the sample users did not apply"
}

# sample.nsi, unattended (/S): the scripts beside it run, its outcome log and
# the plug-in's support log are written in the practice folder.
case_release_example_sample_runs_silently() {
  local examples practice=$WORK/practice
  unpack_release "$CASE_DIR/release"
  examples=$RELEASE/Examples/tn_dll_sql_exec
  release_practice "$practice"
  release_makensis "$examples" sample.nsi "$CASE_DIR/makensis.log" \
    -DPRACTICE_DIR="$(winpath "$practice")" -DSCRIPTS_DIR="$(winpath "$examples")" -DOUT_FILE="$CASE_DIR/sample.exe"
  run_installer sample 120
  expect_eq "outcomes" "exec_sql_file sample.sql: 0
exec_sql_file_ter sample_go.sql GO: 0
exec_sql_string: 0
note_aggiornamento, righe: 3" "$(tr -d '\r' <"$practice/aggiornamento.log")"
  expect_eq "the support log's results" "exec_sql_file ($(winpath "$examples")\\sample.sql): 0
exec_sql_file_ter ($(winpath "$examples")\\sample_go.sql): 0
exec_sql_string: 0
exec_sql_into: 3" "$(tr -d '\r' <"$practice/aggiornamento_supporto.log" | cut -c21- | grep '^exec_')"
}

# aggiornamento_tabelle.nsi, as a person runs it: the login answered, every
# table of dati/ beside it loaded, then the synonyms.
case_release_example_tables_run() {
  local examples practice=$WORK/practice title="Tarvenix: aggiornamento tabelle Setup"
  unpack_release "$CASE_DIR/release"
  examples=$RELEASE/Examples/tn_dll_sql_exec
  release_practice "$practice"
  release_makensis "$examples" aggiornamento_tabelle.nsi "$CASE_DIR/makensis.log" -DAUTO_START=1 \
    -DPRACTICE_DIR="$(winpath "$practice")" -DDATA_DIR="$(winpath "$examples/dati")" -DOUT_FILE="$CASE_DIR/tabelle.exe"
  start_installer tabelle
  wait_window "Database Login" 30000
  probe settext "Database Login" 103 tarvenix >/dev/null || fail "no password field"
  probe press "Database Login" 1 >/dev/null || fail "no OK button"
  wait_installer 180
  local outcomes
  outcomes=$(tr -d '\r' <"$practice/aggiornamento_tabelle.log" | grep -v '^login|' | cut -d'|' -f1,3)
  expect_eq "outcomes" "comu_diz|success
lnk_acc|success
acc_catalogo|success
tab_vac|success
cprobl|success
mn_v_tbl_note_prescrizione|success
mn_v_tbl_generica|success
sinonimi|success" "$outcomes"
  expect_eq "tab_vac rows" "$(grep -c . "$examples/dati/tab_vac.txt")" \
    "$(sqlite3 "$practice/tarvenix.db" "SELECT COUNT(*) FROM tab_vac")"
}
