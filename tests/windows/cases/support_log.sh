# The support log (TN_LOG_FILE) inside a real installer, shown and silent:
# the same lines either way, each with date and time, each call's results
# beside the file or table it worked on; a table the database does not have
# named as such, with the file left unloaded and what to do; a log file that
# cannot be written stops nothing and says so once in the details list.

# The installer of both cases.  Its page is instfiles alone; AutoCloseWindow
# is off, so that a shown installer stays on its last page to be read.
support_log_installer() {  # name
  installer "$1" <<'NSI'
ShowInstDetails show
Section
  SetOutPath "${WORK}"
  !insertmacro TN_LOG_FILE "${WORK}\supporto.log"
  !insertmacro TN_EXEC_LOAD_TABLE "tabella_assente" "${WORK}\tab_vac.txt" "0" $0
  !insertmacro RESULT missing $0
  !insertmacro TN_EXEC_LOAD_TABLE "tab_vac" "${WORK}\tab_vac.txt" "0" $0
  !insertmacro RESULT tab_vac $0
  !insertmacro TN_EXEC_SQL_INTO "SELECT COUNT(*) FROM tab_vac" $0
  !insertmacro RESULT rows $0
  !insertmacro TN_EXEC_SQL_FILE "${WORK}\assente.sql" $0
  !insertmacro RESULT no_script $0
  !insertmacro TN_LOG_FILE "${WORK}\cartella_assente\supporto.log"
  !insertmacro TN_EXEC_SQL_STRING "DELETE FROM tab_vac WHERE 1 = 0" $0
  !insertmacro RESULT after $0
SectionEnd
NSI
}

support_log_practice() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  cp "$ROOT/standin/data/tab_vac.txt" "$WORK/"
}

# The log's lines without their date and time; fails on a line that has none
# or does not end in CR LF.
support_log_lines() {
  local log=$WORK/supporto.log
  [ -s "$log" ] || fail "no support log written"
  if grep -vqE $'^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*\r$' "$log"; then
    fail "a line of the log without date and time or CR LF: $(grep -vE $'^[0-9-]{10} [0-9:]{8} .*\r$' "$log" | head -1)"
  fi
  tr -d '\r' <"$log" | cut -c21-
}

support_log_missing_table() {
  echo "La tabella tabella_assente non esiste nel database: il file $(winpath "$WORK")\\tab_vac.txt non viene" \
    "caricato; aggiornare prima il programma Tarvenix e poi ripetere l'aggiornamento"
}

support_log_expect() {  # lines
  local rows expected work
  rows=$(result rows)
  work=$(winpath "$WORK")
  expected="Registro di aggiornamento: $work\\supporto.log
$(support_log_missing_table)
Tabella tabella_assente: righe inserite 0, aggiornate 0, eliminate 0, tempo *
exec_load_table (tabella_assente, $work\\tab_vac.txt): error
Tabella tab_vac: righe inserite $rows, aggiornate 0, eliminate 0, tempo *
exec_load_table (tab_vac, $work\\tab_vac.txt): success
exec_sql_into: $rows
Impossibile leggere lo script $work\\assente.sql: il file non esiste; controllare il percorso e che l'aggiornamento sia stato copiato per intero, poi ripetere l'aggiornamento
exec_sql_file ($work\\assente.sql): -1"
  # A line ending in " *" stands for every line that begins with what is before it.
  local line actual n=0
  while IFS= read -r line; do
    n=$((n + 1))
    actual=$(sed -n "${n}p" <<<"$1")
    if [[ $line == *' *' ]]; then
      [[ $actual == "${line%\*}"* ]] || fail "line $n of the log: expected '$line', got '$actual'"
    else
      [ "$actual" == "$line" ] || fail "line $n of the log: expected '$line', got '$actual'"
    fi
  done <<<"$expected"
  expect_eq "lines in the log" "$n" "$(wc -l <<<"$1")"
}

case_support_log_silent() {
  support_log_practice
  support_log_installer log_silent
  run_installer log_silent 120
  expect_result missing error
  expect_result tab_vac success
  expect_eq "tab_vac rows" "$(grep -c . "$WORK/tab_vac.txt")" "$(result rows)"
  expect_result no_script -1
  expect_result after 0
  support_log_expect "$(support_log_lines)"
}

case_support_log_shown() {
  support_log_practice
  support_log_installer log_shown
  start_installer log_shown
  # The missing table's box: one line, the table, the file and what to do.
  # It stays open a while, as a box waits for the person: the load's
  # details line counts the load's own time without it.
  wait_window log_shown 30000
  local box
  box=$(dialog_text log_shown | tail -n +2 | tr -d '\r' | grep .)
  expect_eq "the missing table's box" "$(support_log_missing_table)" "$box"
  sleep 5
  probe press log_shown 1 >/dev/null || probe close log_shown >/dev/null
  local title="tn $CASE log_shown Setup: Completed"
  wait_window "$title" 60000
  # The log that cannot be written says so once, in the details list.
  local details
  details=$(probe details "$title")
  expect_eq "details lines about the log" \
    "Impossibile scrivere il registro $(winpath "$WORK")\\cartella_assente\\supporto.log: *" \
    "$(grep '^Impossibile scrivere il registro' <<<"$details" | sed 's/: .*/: */')"
  grep -q '^Tabella tab_vac: righe inserite ' <<<"$details" || fail "no load summary in the details: $details"
  probe press "$title" 1 >/dev/null
  wait_installer 30
  expect_result missing error
  expect_result after 0
  support_log_expect "$(support_log_lines)"
  local missing_line
  missing_line=$(support_log_lines | grep '^Tabella tabella_assente: ')
  [[ $missing_line =~ tempo\ [0-4],[0-9]\ s ]] || fail "the load's time counts the box's 5 seconds: $missing_line"
}
