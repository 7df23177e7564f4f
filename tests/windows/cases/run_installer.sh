# scripts/run-installer.sh as an installer author uses it: passwords tried in
# order, one per login dialog; Cancel once they are used up or when asked
# for; the installer's details list kept in a file that the summary names.
# Each run has its own display and its own wine prefix (out/run/), as when an
# author runs it.

# An installer that logs in and writes who did into its details list.
run_installer_login_script() {  # file
  cat >"$1" <<'NSI'
!include "tn_dll_sql_exec.nsh"
Name "prova login"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
ShowInstDetails show
Page instfiles
Section
  SetOutPath "$INSTDIR"
  !insertmacro TN_PRACTICE_LIBRARY_FOLDER "$INSTDIR"
  !insertmacro TN_EXEC_LOGIN "medico" $0
  DetailPrint "utente [$0]"
SectionEnd
NSI
}

# Runs scripts/run-installer.sh with OPTIONS on the login installer NAME
# (CASE_DIR/NAME.nsi, written unless the case wrote its own); sets RUN_OUT to
# its results folder and RUN_SUMMARY to what it printed.
run_installer_with() {  # name, options...
  local name=$1 nsi=$CASE_DIR/$1.nsi
  [ -e "$nsi" ] || run_installer_login_script "$nsi"
  RUN_OUT=$ROOT/out/run/$name
  RUN_SUMMARY=$("$ROOT/scripts/run-installer.sh" --timeout 120 "${@:2}" "$nsi" "$FLAVOR" 2>&1 </dev/null)
  local status=$?
  echo "$RUN_SUMMARY" >"$CASE_DIR/$name.summary.txt"
  [ $status -eq 0 ] || fail "run-installer ${*:2}: status $status: $(tail -n 12 <<<"$RUN_SUMMARY" | tr '\n' ' ')"
  grep -qF "details      out/run/$name/details.txt" <<<"$RUN_SUMMARY" ||
    fail "the summary does not name the details file: $RUN_SUMMARY"
}

case_run_installer_tries_passwords_in_order() {
  local name=ri_order_$FLAVOR userid
  run_installer_with "$name" --password sbagliata --password tarvenix
  expect_eq "the login dialogs" $'login 1: typing password 1 of 2\nlogin 2: typing password 2 of 2' \
    "$(grep '^login' "$RUN_OUT/dialogs.txt")"
  userid=$(sqlite3 "$RUN_OUT/practice/tarvenix.db" "SELECT userid FROM users WHERE nomepass = 'medico'" 2>/dev/null)
  grep -qxF "utente [$userid]" <(tr -d '\r' <"$RUN_OUT/details.txt") ||
    fail "the details list does not hold 'utente [$userid]': $(tr '\n' '|' <"$RUN_OUT/details.txt")"
}

case_run_installer_cancels_the_login() {
  local name=ri_cancel_$FLAVOR
  run_installer_with "$name" --cancel-login
  expect_eq "the login dialogs" "login 1: Cancel" "$(grep '^login' "$RUN_OUT/dialogs.txt")"
  grep -qxF "utente []" <(tr -d '\r' <"$RUN_OUT/details.txt") ||
    fail "the details list does not hold 'utente []': $(tr '\n' '|' <"$RUN_OUT/details.txt")"
}

# The note that the script never inserts TN_PRACTICE_LIBRARY_FOLDER comes
# from what makensis inserted: a macro of an included file that inserts it
# counts, and a script that has it nowhere is told.
case_run_installer_follows_includes() {
  local name=ri_include_$FLAVOR note="never inserts TN_PRACTICE_LIBRARY_FOLDER"
  printf '%s\n' '!macro CARTELLA_STUDIO' '  !insertmacro TN_PRACTICE_LIBRARY_FOLDER "$INSTDIR"' '!macroend' \
    >"$CASE_DIR/studio.nsh"
  run_installer_login_script "$CASE_DIR/$name.nsi"
  sed -i -e 's/^!include "tn_dll_sql_exec.nsh"$/&\n!include "studio.nsh"/' \
    -e 's/^  !insertmacro TN_PRACTICE_LIBRARY_FOLDER .*/  !insertmacro CARTELLA_STUDIO/' "$CASE_DIR/$name.nsi"
  grep -q 'TN_PRACTICE_LIBRARY_FOLDER' "$CASE_DIR/$name.nsi" && fail "the script itself still names the macro"
  run_installer_with "$name" --cancel-login
  grep -qF "$note" <<<"$RUN_SUMMARY" && fail "a note for a script that inserts the macro from studio.nsh: $RUN_SUMMARY"

  name=ri_no_folder_$FLAVOR
  run_installer_login_script "$CASE_DIR/$name.nsi"
  sed -i '/TN_PRACTICE_LIBRARY_FOLDER/d' "$CASE_DIR/$name.nsi"
  run_installer_with "$name" --cancel-login
  grep -qF "$note" <<<"$RUN_SUMMARY" || fail "no note for a script without the macro: $RUN_SUMMARY"
}

same_lane run_installer_tries_passwords_in_order run_installer_cancels_the_login run_installer_follows_includes \
  "both run scripts/run-installer.sh, whose wine prefix out/run/prefix-WIDTH they share"
