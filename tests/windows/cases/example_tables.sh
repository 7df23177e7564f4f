# The example table update installer, installer/aggiornamento_tabelle.nsi, as
# it ships: the login, its first page, then the loads on the instfiles page,
# where button 3 is visible as "Abbandona" and abandons the running load.
# The comu_diz file's first line carries no key, so the database refuses the
# first batch: the load stops at its "Errore SQL" box after line 100, and the
# buttons are read and pressed while it waits there.

example_tables_practice() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  db <"$ROOT/standin/sql/sample_users.sql" || fail "the sample users did not apply"
  DATA=$CASE_DIR/dati
  mkdir -p "$DATA"
  cp "$ROOT"/standin/data/*.txt "$DATA/"
  local i
  {
    printf "%s\r\n" ",'senza codice','XX','00000','N','2013-01-01 00:00:00.000000'"
    for i in $(seq 1 249); do
      printf "%04d,'Comune %04d','XX','00000','N','2013-01-01 00:00:00.000000'\r\n" "$i" "$i"
    done
  } >"$DATA/comu_diz.txt"
}

# Compiles the example as an author would, for the flavor of this run.
example_tables_installer() {  # name, makensis options...
  local name=$1; shift
  makensis -V2 -NOCD -X"!addincludedir \"$ROOT/installer\"" -DPLUGINS_DIR="$(dirname "$PLUGINS")" \
    -DTARGET="$(basename "$PLUGINS")" -DPRACTICE_DIR="$(winpath "$WORK")" -DDATA_DIR="$(winpath "$DATA")" \
    -DOUT_FILE="$CASE_DIR/$name.exe" "$@" "$ROOT/installer/aggiornamento_tabelle.nsi" \
    >"$CASE_DIR/$name.makensis.log" 2>&1 || fail "makensis $name: $(grep -iE 'error' "$CASE_DIR/$name.makensis.log" | head -3)"
}

# The login of .onInit: the sample user medico with his password.
example_tables_login() {
  wait_window "Database Login" 30000
  probe settext "Database Login" 103 tarvenix >/dev/null || fail "no password field"
  probe press "Database Login" 1 >/dev/null || fail "no OK button"
  probe gone "Database Login" 15000 >/dev/null || fail "the login dialog stayed"
}

# The line of control ID of the installer window: id, class, visible, enabled, text.
example_tables_button() {  # id
  probe control "$EXAMPLE_TITLE" "$1"
}

# The window's title names the page after the installer's caption; a message
# box of the installer carries the caption alone.
EXAMPLE_CAPTION="Installazione di Tarvenix: aggiornamento tabelle"
EXAMPLE_TITLE="$EXAMPLE_CAPTION: *"

# While the comu_diz load waits at its box: button 3 is visible, enabled and
# reads "Abbandona"; pressed, the load answers "abort" and the others go on.
example_tables_abandon() {  # name
  wait_window "Errore SQL" 60000
  local line
  line=$(example_tables_button 3)
  expect_eq "button 3 during the load" $'3\tButton\t1\t1\tAbbandona' "$line"
  screenshot "$CASE"
  probe press "$EXAMPLE_TITLE" 3 >/dev/null || fail "cannot press Abbandona"
  probe press "Errore SQL" 1 >/dev/null || probe close "Errore SQL"
  probe gone "Errore SQL" 10000 >/dev/null || fail "the Errore SQL box stayed"
}

# The whole run of one build of the example: login, first page (pressed on,
# or passed over by AUTO_START), the abandoned comu_diz load, the other loads,
# the closing box that reports the failed update.
example_tables_run() {  # name, makensis options...
  local name=$1; shift
  example_tables_practice
  example_tables_installer "$name" "$@"
  start_installer "$name"
  example_tables_login
  if [[ " $* " != *" -DAUTO_START=1 "* ]]; then
    wait_window "$EXAMPLE_CAPTION: Opzioni installazione"
    # The first page: NSIS hides button 3 there.
    expect_eq "button 3 on the first page" "0" "$(example_tables_button 3 | cut -f3)"
    probe press "$EXAMPLE_CAPTION: Opzioni installazione" 1 >/dev/null || fail "cannot press Installa"
  fi
  example_tables_abandon "$name"
  # The example ends with a box owned by its window, under its caption alone.
  wait_window "$EXAMPLE_CAPTION" 60000
  grep -qF "Aggiornamento delle tabelle non riuscito" <<<"$(dialog_text "$EXAMPLE_CAPTION")" ||
    fail "the closing box says: $(dialog_text "$EXAMPLE_CAPTION" | tr '\n' ' ')"
  probe press "$EXAMPLE_CAPTION" 1 >/dev/null || fail "cannot close the closing box"
  wait_installer 60
  local log
  log=$(tr -d '\r' <"$WORK/aggiornamento_tabelle.log") || fail "no aggiornamento_tabelle.log"
  grep -qx 'login|medico|1' <<<"$log" || fail "no login of medico: $log"
  grep -qx 'comu_diz|1980-01-01 00:00:00.000000|abort|1980-01-01 00:00:00.000000' <<<"$log" ||
    fail "comu_diz was not abandoned: $(grep comu_diz <<<"$log")"
  expect_eq "loads after the abandoned one that succeeded" 6 "$(grep -c '^[a-z_]*|1980-01-01 00:00:00.000000|success|' <<<"$log")"
  grep -qx 'sinonimi|S01|success' <<<"$log" || fail "the synonyms did not load: $log"
  # Abandoned after the first batch: its rows stay, the registry row stays
  # under way from the state it started at.
  expect_eq "comu_diz rows" 99 "$(db "SELECT COUNT(*) FROM comu_diz")"
  expect_eq "comu_diz registry row" "1980-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"
  expect_eq "tab_vac rows" "$(grep -c . "$DATA/tab_vac.txt")" "$(db "SELECT COUNT(*) FROM tab_vac")"
}

case_example_tables_abandon_button() {
  example_tables_run tabelle
}

# Unattended, as make demo runs it: the first page is passed over, and
# button 3 is there all the same, since NSIS shows it on every page after the
# first one the script declares.
case_example_tables_auto_start_keeps_abandon_button() {
  example_tables_run tabelle_auto -DAUTO_START=1
}
