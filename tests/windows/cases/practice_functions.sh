# The stand-in data connection without the practice's SQLite functions: the
# connection is refused with a box that names TN_PRACTICE_EXTENSION and the
# file it tried, and the installer gets no update state at all rather than a
# state of 1980.
case_practice_functions_missing() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  installer missing <<'NSI'
AutoCloseWindow true
Section
  SetOutPath "${WORK}"
  !insertmacro TN_EXEC_GET_DATA_UPD "comu_diz" "" $0 $1
  !insertmacro RESULT state "[$0]"
SectionEnd
NSI
  export TN_PRACTICE_EXTENSION=/nonexistent/practice_sqlite.so
  start_installer missing
  wait_window "vorovuro.dll" 30000
  local box
  box=$(dialog_text "vorovuro.dll")
  grep -q "TN_PRACTICE_EXTENSION" <<<"$box" || fail "the box does not name TN_PRACTICE_EXTENSION: $(echo $box)"
  grep -q "/nonexistent/practice_sqlite.so" <<<"$box" || fail "the box does not name the file: $(echo $box)"
  screenshot "$CASE"
  probe press "vorovuro.dll" 1 >/dev/null || probe close "vorovuro.dll" >/dev/null
  # Then the plug-in's own box for a connection that could not be made.
  wait_window "Errore" 30000
  expect_eq "the plug-in's box" "Creazione default Data connection non riuscita" "$(dialog_text "Errore" | tail -1)"
  probe press "Errore" 1 >/dev/null || probe close "Errore" >/dev/null
  wait_installer 60
  expect_result state "[]"
}
