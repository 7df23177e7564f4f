# The login dialog in a real installer, typed into as a person would.

# Practice users, in the embedded database of the case's work folder.
login_users() {
  use_standins
  db "INSERT INTO users(userid, nomepass, parola) VALUES (17, 'mrossi', 'segreta'), (23, 'd''amico', 'pa''ss');" ||
    fail "cannot create the users table"
}

# An installer that asks once, offering NAME, and writes the userid it got.
# It runs with its window (a silent installer shows no login dialog).
login_installer() {  # name, offered user name
  installer "$1" <<NSI
AutoCloseWindow true
Section
  SetOutPath "\${WORK}"
  !insertmacro TN_EXEC_LOGIN "$2" \$0
  !insertmacro RESULT userid "[\$0]"
SectionEnd
NSI
}

# The next login dialog: the previous one gone, a new one up.
next_login_dialog() {
  probe gone "Database Login" 10000 >/dev/null || fail "the login dialog did not close"
  wait_window "Database Login"
}

case_login_wrong_password_then_right() {
  login_users
  login_installer wrong_then_right mrossi
  start_installer wrong_then_right
  wait_window "Database Login"
  expect_installer_owns "Database Login"
  local controls
  controls=$(probe controls "Database Login" | cut -f5)
  for text in "Database:" "Tarvenix" "&User Name:" "&Password:" "&OK" "Cancel"; do
    grep -qxF -- "$text" <<<"$controls" || fail "the dialog lacks '$text': $(echo $controls)"
  done
  grep -qxF mrossi <<<"$controls" || fail "mrossi not offered: $(echo $controls)"
  screenshot login-offered
  # A name was offered: the typing goes into the password field.
  type_into '^Database Login$' "sbagliata"
  key_into '^Database Login$' Return
  next_login_dialog
  grep -qxF mrossi <<<"$(probe controls "Database Login" | cut -f5)" || fail "mrossi not offered again"
  type_into '^Database Login$' "segreta"
  key_into '^Database Login$' Return
  wait_installer 30
  expect_result userid "[17]"
}

case_login_cancel_gives_empty_text() {
  login_users
  login_installer cancel mrossi
  start_installer cancel
  wait_window "Database Login"
  # From the password field: OK, then Cancel.
  key_into '^Database Login$' Tab Tab space
  wait_installer 30
  expect_result userid "[]"
}

case_login_name_with_apostrophe_finds_its_row() {
  login_users
  login_installer apostrophe ""
  start_installer apostrophe
  wait_window "Database Login"
  # Nothing offered: the typing starts in the user name field.
  type_into '^Database Login$' "d'amico"
  key_into '^Database Login$' Tab
  type_into '^Database Login$' "pa'ss"
  screenshot login-apostrophe
  key_into '^Database Login$' Return
  wait_installer 30
  expect_result userid "[23]"
}

# The longest name and password the dialog takes, 31 characters each, find
# their row; what is typed beyond them never reaches the query.
case_login_longest_name_and_password() {
  login_users
  db "INSERT INTO users(userid, nomepass, parola) VALUES (31, 'dott.ssa.maria.grazia.de.santis', 'una-parola-lunga-31-caratteri!!');" ||
    fail "cannot add the user with the longest name"
  login_installer longest ""
  start_installer longest
  wait_window "Database Login"
  type_into '^Database Login$' "dott.ssa.maria.grazia.de.santisXY"
  key_into '^Database Login$' Tab
  type_into '^Database Login$' "una-parola-lunga-31-caratteri!!XY"
  screenshot login-longest
  key_into '^Database Login$' Return
  wait_installer 30
  expect_result userid "[31]"
}
