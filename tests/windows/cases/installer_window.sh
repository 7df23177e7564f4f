# What the plug-in owes the installer that calls it: boxes owned by the
# installer window, no box at all when the installer is silent, the stack in
# step on every failure path, and parameters that the ANSI code page cannot
# carry refused rather than approximated.

# Fails unless the installer's main window owns the window TITLE.
expect_installer_owns() {  # title
  local owner
  owner=$(probe owner "$1") || fail "'$1' has no owner window"
  [[ $owner == "#32770"$'\t'"tn $CASE "* ]] || fail "'$1' is owned by '$owner', not by the installer window"
}
export -f expect_installer_owns

# ---- silent installs ------------------------------------------------------------

# Every export, with no practice library to be found, in an installer run with
# /S: boxes would wait for a person no one sees, so the run must end by itself,
# in bounded time, with each export's failure result.
case_silent_failures_show_no_box() {
  installer silent_failures <<'NSI'
Section
  SetOutPath "${WORK}"
  !insertmacro TN_EXEC_SQL_STRING "create table t(a int)" $0
  !insertmacro RESULT sql_string $0
  !insertmacro TN_EXEC_SQL_INTO "select 1" $0
  !insertmacro RESULT sql_into "[$0]"
  !insertmacro TN_EXEC_GET_DATA_UPD "tab_atc" "" $0 $1
  !insertmacro RESULT data_upd "[$0][$1]"
  !insertmacro TN_EXEC_LOAD_TABLE "tab_atc" "${WORK}\tab_atc.txt" "1" $0
  !insertmacro RESULT load_table $0
  !insertmacro TN_EXEC_LOGIN "mrossi" $0
  !insertmacro RESULT login "[$0]"
SectionEnd
NSI
  # Long enough to be loaded (a file under 128 bytes holds nothing to load).
  local i
  for i in $(seq 10); do printf "'A%02d','Apparato %02d',1\r\n" "$i" "$i"; done >"$WORK/tab_atc.txt"
  run_installer silent_failures 60
  expect_result sql_string "-1"
  expect_result sql_into "[]"
  expect_result data_upd "[][]"
  expect_result load_table "error"
  expect_result login "[]"
}

# The example installers run unattended (/S) end by themselves with what the
# guides say: the sample scripts run; the table update, whose login no one
# can answer, stops before it changes anything.
case_silent_examples_end_by_themselves() {
  use_standins
  mkdir -p "$WORK/scripts"
  cp "$ROOT"/installer/sample*.sql "$WORK/scripts/"
  cp "$ROOT"/installer/*.nsi "$ROOT"/installer/*.nsh "$CASE_DIR/"
  local example
  for example in sample aggiornamento_tabelle; do
    (cd "$CASE_DIR" && makensis -V2 -DTARGET="$FLAVOR" -X"!addplugindir /$FLAVOR \"$ROOT/dist/Plugins/$FLAVOR\"" \
      -DPRACTICE_DIR="$(winpath "$WORK")" -DSCRIPTS_DIR="$(winpath "$WORK/scripts")" -DOUT_FILE="$example.exe" \
      "$example.nsi" >"$example.makensis.log" 2>&1) ||
      fail "makensis $example: $(grep -iE 'error|invalid' "$CASE_DIR/$example.makensis.log" | head -3 | tr '\n' ' ')"
  done
  run_installer sample 120
  [ -f "$WORK/aggiornamento.log" ] || fail "the sample wrote no log"
  local log
  log=$(tr -d '\r' <"$WORK/aggiornamento.log")
  for step in "exec_sql_file sample.sql: 0" "exec_sql_file_ter sample_go.sql GO: 0" "exec_sql_string: 0"; do
    grep -qxF "$step" <<<"$log" || fail "sample: no '$step' in: $(echo $log)"
  done
  local before
  before=$(db "select count(*) from note_aggiornamento")
  run_installer aggiornamento_tabelle 60
  [ ! -e "$WORK/aggiornamento_tabelle.log" ] || fail "the table update ran without a login"
  expect_eq "rows after the refused login" "$before" "$(db "select count(*) from note_aggiornamento")"
  expect_eq "registry rows after the refused login" "0" "$(db "select count(*) from tables" 2>/dev/null || echo 0)"
}

# ---- the stack on every failure path -----------------------------------------------

# For every export and every failure a script can reach, the script pushes a
# sentinel, calls the export, pops the number of results the export gives and
# must find its sentinel on top.  The calls run silently, so that no box waits.
stack_balance_installer() {  # name
  local calls="" export n params label
  # export, results, parameters in the order the export pops them
  while IFS='|' read -r export n params; do
    [ -n "$export" ] || continue
    label=$export
    calls+="  Push \"sentinel\""$'\n'
    local reversed=() p
    IFS=';' read -ra reversed <<<"$params"
    for ((p = ${#reversed[@]} - 1; p >= 0; p--)); do calls+="  Push \"${reversed[p]}\""$'\n'; done
    calls+="  tn_dll_sql_exec::$export"$'\n'
    for ((p = 1; p <= n; p++)); do calls+="  Pop \$$p"$'\n'; done
    calls+="  Pop \$0"$'\n'
    calls+="  !insertmacro RESULT $label \"\$0\""$'\n'
  done <<'CALLS'
exec_sql_string|1|this is not sql
exec_sql_file|1|${WORK}\missing.sql
exec_sql_file_ter|1|${WORK}\missing.sql;GO
exec_sql_into|1|select nothing from nowhere
exec_sql_file_into|1|${WORK}\missing.sql
exec_get_data_upd|2|no_such_table;WHERE nonsense
exec_load_table|1|tab_atc;${WORK}\missing.txt;1
exec_load_table_where|1|tab_atc;${WORK}\missing.txt;WHERE a = 1;0
exec_load_sinonimi|1|S01;${WORK}\missing.txt;0
exec_login|1|mrossi
exec_set_delete_bound|1|none
exec_log_file|0|${WORK}\no such folder\support.log
CALLS
  installer "$1" <<NSI
Section
  SetOutPath "\${WORK}"
$calls
SectionEnd
NSI
}

expect_every_sentinel() {
  local export
  for export in exec_sql_string exec_sql_file exec_sql_file_ter exec_sql_into exec_sql_file_into exec_get_data_upd \
    exec_load_table exec_load_table_where exec_load_sinonimi exec_login exec_set_delete_bound exec_log_file; do
    expect_result "$export" sentinel
  done
}

case_stack_balance_on_every_failure_path() {
  local path
  for path in no_library no_connection failing_calls; do
    rm -rf "$WORK" "$CASE_DIR/results.txt"
    mkdir -p "$WORK"
    case $path in
      no_library) ;;
      no_connection) use_standins; export TN_DATA_CONNECTION="DSN=tn_no_such_source" ;;
      failing_calls) use_standins; unset TN_DATA_CONNECTION ;;
    esac
    stack_balance_installer "$path"
    run_installer "$path" 120
    expect_every_sentinel || return 1
  done
}

# ---- parameters the ANSI code page cannot carry -----------------------------------

# A fullwidth apostrophe inside an SQL text (best fit would make it a real
# apostrophe) and an omega (best fit would make it an O): each call is refused
# with an error box that names the character and where it stands, owned by
# the installer window; nothing reaches the database.
case_unmappable_characters_refused() {
  use_standins
  db "CREATE TABLE t(a VARCHAR(20)); INSERT INTO t VALUES ('kept');" || fail "cannot prepare the database"
  installer unmappable <<'NSI'
AutoCloseWindow true
Section
  SetOutPath "${WORK}"
  !insertmacro TN_EXEC_SQL_STRING "UPDATE t SET a = 'x${U+FF07} OR 1=1 --'" $0
  !insertmacro RESULT apostrophe $0
  !insertmacro TN_EXEC_GET_DATA_UPD "tab_atc" "WHERE descr = '${U+03A9}'" $0 $1
  !insertmacro RESULT omega "[$0][$1]"
SectionEnd
NSI
  start_installer unmappable
  wait_window Errore
  expect_installer_owns Errore
  local text
  text=$(dialog_text Errore)
  grep -qF "Il parametro 1 di exec_sql_string contiene il carattere U+FF07 in posizione 20" <<<"$text" ||
    fail "first box says: $(echo $text)"
  probe press Errore 1 >/dev/null || probe close Errore
  probe gone Errore 10000 >/dev/null || fail "the first box did not close"
  wait_window Errore
  text=$(dialog_text Errore)
  grep -qF "Il parametro 2 di exec_get_data_upd contiene il carattere U+03A9 in posizione 16" <<<"$text" ||
    fail "second box says: $(echo $text)"
  probe press Errore 1 >/dev/null || probe close Errore
  wait_installer 30
  expect_result apostrophe "-1"
  expect_result omega "[][]"
  expect_eq "the row" "kept" "$(db "select a from t")"
  expect_eq "registry rows" "0" "$(db "select count(*) from tables" 2>/dev/null || echo 0)"
}
only_in_flavors unmappable_characters_refused "x86-unicode amd64-unicode" \
  "an x86-ansi installer's texts are in the ANSI code page already: nothing to refuse"

# A script file and a data file under a folder named in another alphabet, as
# $PLUGINSDIR is under a user profile so named: the code page cannot spell
# their names, and they open all the same.
case_files_under_a_folder_named_in_another_alphabet() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  local folder="$WORK/Ωμέγα" i
  mkdir -p "$folder"
  printf "CREATE TABLE nota(a VARCHAR(10));\r\nINSERT INTO nota VALUES ('letto');\r\n" >"$folder/script.sql"
  printf "SELECT a FROM nota" >"$folder/valore.sql"
  for i in $(seq 1 10); do
    printf "%04d,'Comune %04d','XX','00000','N','2013-01-01 00:00:00.000000'\r\n" "$i" "$i"
  done >"$folder/comuni.txt"
  installer alphabet <<'NSI'
!define FOLDER "${WORK}\${U+03A9}${U+03BC}${U+03AD}${U+03B3}${U+03B1}"
Section
  SetOutPath "${WORK}"
  !insertmacro TN_EXEC_SQL_FILE "${FOLDER}\script.sql" $0
  !insertmacro RESULT script $0
  !insertmacro TN_EXEC_SQL_FILE_INTO "${FOLDER}\valore.sql" $0
  !insertmacro RESULT query "[$0]"
  !insertmacro TN_EXEC_LOAD_TABLE "comu_diz" "${FOLDER}\comuni.txt" "1" $0
  !insertmacro RESULT load $0
SectionEnd
NSI
  run_installer alphabet 60
  expect_result script "0"
  expect_result query "[letto]"
  expect_result load "success"
  expect_eq "the script's row" "letto" "$(db "select a from nota")"
  expect_eq "rows loaded" "10" "$(db "select count(*) from comu_diz where comu_descr like 'Comune %'")"
}
only_in_flavors files_under_a_folder_named_in_another_alphabet "x86-unicode amd64-unicode" \
  "an x86-ansi installer can only name files that its code page spells"
