# Faults inside the practice's libraries: the practice libraries of
# $HELPERS/faults fault on request (TN_FAULT=FUNCTION:KIND[:N], see
# tests/windows/fault_on_request.h) with an access violation (a read and a
# write of the null address), an integer division by zero, an illegal
# instruction, or a Windows exception of their own code raised through the
# system; once, and are the sound stand-ins otherwise.  For each kind and
# each function of the libraries, a real installer calls an export that
# reaches it: the person reads the fault's own text (code, module, call), the
# export gives its failure result, the installer goes on, and the next call of
# the same export works.

LIBRARY_FAULT_KINDS="av_read av_write div0 illegal raise"

# The practice with the faulting libraries.
library_faults_practice() {
  loader_practice
  cp "$HELPERS"/faults/*.dll "$WORK/" || fail "no faulting libraries in $HELPERS/faults"
}

# The script's way to ask for a fault before the export that must meet it.
library_faults_macro() {
  cat <<'NSI'
!macro FAULT REQUEST
  System::Call 'kernel32::SetEnvironmentVariable(t "TN_FAULT", t "${REQUEST}")'
!macroend
NSI
}

# The text of a fault of KIND during the call of FUNCTION of MODULE, as an
# extended regular expression of the box's message line.
library_fault_text() {  # kind, function, module
  local at="all'indirizzo 0x[0-9A-F]+ nel modulo $3" during=", durante la chiamata a $2"
  case $1 in
    av_read) echo "^Violazione di accesso $at \(lettura dell'indirizzo 0x0+\)$during\$" ;;
    av_write) echo "^Violazione di accesso $at \(scrittura dell'indirizzo 0x0+\)$during\$" ;;
    div0) echo "^Eccezione 0xC0000094 \(divisione intera per zero\) $at$during\$" ;;
    illegal) echo "^Eccezione 0xC000001D \(istruzione non valida\) $at$during\$" ;;
    # Raised through the system: the raise is in the system's module.
    raise) echo "^Eccezione 0xE0544E01 all'indirizzo 0x[0-9A-F]+ nel modulo [^ ,]+$during( di $3)?\$" ;;
  esac
}

# Waits for the plain message box TITLE to say what TEXT (a regular
# expression) says, then presses its OK.  Boxes of one installer share their
# title; each fault's text differs from the one before, so an old box is
# never taken for the next.
library_fault_box() {  # title, text, what
  local i box=
  for i in $(seq 60); do
    probe wait "$1" 30000 >/dev/null && box=$(probe text "$1" 2>/dev/null)
    if grep -qE -- "$2" <<<"$box"; then
      echo "box: $(grep -E -- "$2" <<<"$box")"
      probe press "$1" 1 >/dev/null || probe close "$1" >/dev/null
      return 0
    fi
    kill -0 "$installer_pid" 2>/dev/null || fail "$3: the installer ended without the box (last box: $(echo $box))"
    sleep 0.2
  done
  screenshot "$CASE-$3"
  fail "$3: no box saying the fault (the box says: $(echo $box))"
}

# The results of a fault and of the sound call after it.
library_fault_results() {  # label, failure result, sound result
  expect_result "fault_$1" "$2"
  expect_result "sound_$1" "$3"
}

# Scripts and queries: a fault while the connection is made, in the first
# statement of two (the second and the commit never run), in a query, and in
# the destroy that ends a script that succeeded.
case_library_faults_in_scripts_and_queries() {
  library_faults_practice
  db "CREATE TABLE fault_log(what varchar(80))" || fail "cannot make the log table"
  local kind function
  {
    library_faults_macro
    echo 'AutoCloseWindow true'
    echo 'Section'
    echo '  SetOutPath "${WORK}"'
    for function in API_create_default_data_connection API_IU_sql_exec API_DCN_destroy; do
      for kind in $LIBRARY_FAULT_KINDS; do
        echo "  !insertmacro FAULT \"$function:$kind\""
        echo "  !insertmacro TN_EXEC_SQL_STRING \"insert into fault_log values('$function $kind first');insert into fault_log values('$function $kind second')\" \$0"
        echo "  !insertmacro RESULT fault_${function}_$kind \$0"
        echo "  !insertmacro TN_EXEC_SQL_STRING \"update comu_diz set comu_prov='S1'\" \$0"
        echo "  !insertmacro RESULT sound_${function}_$kind \$0"
      done
    done
    for kind in $LIBRARY_FAULT_KINDS; do
      echo "  !insertmacro FAULT \"API_IU_sql_into:$kind\""
      echo "  !insertmacro TN_EXEC_SQL_INTO \"select comu_prov from comu_diz\" \$0"
      echo "  !insertmacro RESULT fault_API_IU_sql_into_$kind \$0"
      echo "  !insertmacro TN_EXEC_SQL_INTO \"select comu_prov from comu_diz\" \$0"
      echo "  !insertmacro RESULT sound_API_IU_sql_into_$kind \$0"
    done
    echo 'SectionEnd'
  } >"$CASE_DIR/scripts.in"
  installer scripts <"$CASE_DIR/scripts.in"
  start_installer scripts
  for function in API_create_default_data_connection API_IU_sql_exec API_DCN_destroy API_IU_sql_into; do
    for kind in $LIBRARY_FAULT_KINDS; do
      library_fault_box scripts "$(library_fault_text "$kind" "$function" vorovuro.dll)" "$function-$kind"
    done
  done
  wait_installer 120
  for kind in $LIBRARY_FAULT_KINDS; do
    library_fault_results "API_create_default_data_connection_$kind" -1 0
    library_fault_results "API_IU_sql_exec_$kind" -1 0
    library_fault_results "API_DCN_destroy_$kind" -1 0
    library_fault_results "API_IU_sql_into_$kind" "" S1
  done
  # A script whose first statement faulted ran neither statement nor the
  # commit; one whose destroy faulted had run and committed both.
  local expected=
  for kind in $LIBRARY_FAULT_KINDS; do
    expected+="API_DCN_destroy $kind first|API_DCN_destroy $kind second|"
  done
  expect_eq "the statements the faulting scripts ran" "$expected" \
    "$(db "SELECT what FROM fault_log ORDER BY rowid" | tr '\n' '|')"
}

# A table load: a fault in the connection's last error, in GetGUid of
# velt32w0.dll, and in AspettaEvento, which a load calls only while the
# person has paused it: the load stops at the "Errore SQL" box of its first
# batch (the file's first line has no key), the case presses Sospendi while
# the box is open, closes the box, and the pause wait meets the fault.
case_library_faults_in_a_table_load() {
  library_faults_practice
  local kind function title="tn $CASE load Setup*"
  {
    library_faults_macro
    echo 'AutoCloseWindow true'
    echo 'Page directory'
    echo 'Page instfiles'
    echo 'Section'
    echo '  SetOutPath "${WORK}"'
    for function in API_DCN_get_last_error GetGUid AspettaEvento; do
      for kind in $LIBRARY_FAULT_KINDS; do
        echo "  !insertmacro FAULT \"$function:$kind\""
        echo "  !insertmacro TN_EXEC_LOAD_TABLE \"comu_diz\" \"\${WORK}\\comuni.txt\" \"1\" \$0"
        echo "  !insertmacro RESULT fault_${function}_$kind \$0"
      done
    done
    echo "  !insertmacro TN_EXEC_LOAD_TABLE \"comu_diz\" \"\${WORK}\\comuni.txt\" \"1\" \$0"
    echo "  !insertmacro RESULT sound \$0"
    echo 'SectionEnd'
  } >"$CASE_DIR/load.in"
  installer load <"$CASE_DIR/load.in"
  start_installer load
  wait_window "$title"
  probe press "$title" 1 >/dev/null || fail "cannot press Install"
  for function in API_DCN_get_last_error GetGUid AspettaEvento; do
    local module=vorovuro.dll
    [ "$function" = API_DCN_get_last_error ] || module=velt32w0.dll
    for kind in $LIBRARY_FAULT_KINDS; do
      if [ "$function" = AspettaEvento ]; then
        wait_window "Errore SQL" 60000
        probe press "$title" 2 >/dev/null || fail "cannot press Sospendi"
        wait_control_text "$title" 2 Riprendi
        close_box
      fi
      library_fault_box load "$(library_fault_text "$kind" "$function" "$module")" "$function-$kind"
    done
  done
  # The sound load after them: its one "Errore SQL" box for the refused
  # lines, then the message that the load is not complete.
  wait_window "Errore SQL" 60000
  close_box
  close_refused_message load comu_diz
  wait_installer 120
  for function in API_DCN_get_last_error GetGUid AspettaEvento; do
    for kind in $LIBRARY_FAULT_KINDS; do
      expect_result "fault_${function}_$kind" error
    done
  done
  expect_result sound error
  expect_eq "rows after the sound load" 248 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'")"
}

# A table load whose statements fault mid-file, silently (the text goes to
# the details list): "error", nothing removed, the registry row under way;
# the rerun converges on what one uninterrupted load leaves.  The statement
# call and the kind come from a seeded generator (TN_FAULT_SEED=N again).
case_library_fault_mid_load_rerun_converges() {
  faults_seed
  FAULT_DB=sqlite LINES=3000
  cp "$HELPERS"/faults/*.dll "$WORK/" || fail "no faulting libraries in $HELPERS/faults"
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  faults_data $LINES
  faults_installer midload
  faults_reference midload

  local kinds=($LIBRARY_FAULT_KINDS)
  # Past the claim, the registry row, the key snapshot and the mark (about
  # ten statements): inside the batches of the lines.
  # The calls are counted with a commit per batch, so that call 14 to 34
  # falls inside the file's 30 batches whatever the commit groups' sizes.
  local call=$(faults_pick 14 34) kind=${kinds[$(faults_pick 0 4)]}
  echo "fault: API_IU_sql_exec:$kind:$call"
  rm -f "$CASE_DIR/results.txt"
  TN_TEST_GROUP_LINES=100 TN_FAULT="API_IU_sql_exec:$kind:$call" run_installer midload 300
  expect_result loaded error
  local rows
  rows=$(faults_rows)
  [ "$rows" -gt 0 ] && [ "$rows" -lt "$LINES" ] || faults_fail "the fault did not come mid-file: $rows rows"
  faults_expect_nothing_removed
  faults_rerun midload
}
