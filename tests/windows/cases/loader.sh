# Table loads in a real installer window, with the progress panel on the
# instfiles page.  The first line of the data file carries no key, so the
# database refuses it and the batch of the first 100 lines comes back with
# an error: the load stops at its "Errore SQL" box after line 100, and while
# the box is open the panel's buttons are pressed with no race against the
# load.

# The practice objects and a data file of 250 municipalities (line 1 and
# line 150 refused), CR LF, one accented letter in Windows-1252.
loader_practice() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  db "INSERT INTO comu_diz VALUES ('X1', 'Vecchio', 'XX', '00000', 'N', '2010-01-01 00:00:00');" ||
    fail "cannot seed comu_diz"
  local i
  {
    for i in $(seq 0 249); do
      if [ "$i" -eq 0 ] || [ "$i" -eq 149 ]; then
        printf "%s\r\n" ",'senza codice','XX','00000','N','2013-01-01 00:00:00.000000'"
      else
        printf "%04d,'Comune %04d, citt\xe0','XX','00000','N','2013-01-01 00:00:00.000000'\r\n" "$i" "$i"
      fi
    done
  } >"$WORK/comuni.txt"
}

# The comu_diz load on an instfiles page; HEAD is what the script says before
# that page (default: close the window when the section ends).
loader_installer() {  # name, [head]
  installer "$1" <<NSI
${2-AutoCloseWindow true}
Page instfiles
Section
  SetOutPath "\${WORK}"
  !insertmacro TN_EXEC_LOAD_TABLE "comu_diz" "\${WORK}\\comuni.txt" "0" \$0
  !insertmacro RESULT loaded "\$0"
SectionEnd
NSI
}

# Waits until control ID of the window reads TEXT.
wait_control_text() {  # title, id, text
  local i line
  for i in $(seq 100); do
    line=$(probe control "$1" "$2")
    [ "${line##*$'\t'}" = "$3" ] && return 0
    sleep 0.1
  done
  fail "control $2 never read '$3' (it reads '${line##*$'\t'}')"
}

# The box of the first batch, over the panel.
expect_batch_box() {  # installer title
  wait_window "Errore SQL"
  local box controls
  box=$(dialog_text "Errore SQL")
  grep -qi "null" <<<"$box" || fail "the box does not name the refused value: $(echo $box)"
  controls=$(probe controls "$1")
  grep -qP '^2\t.*\tSospendi$' <<<"$controls" || fail "button 2 is not Sospendi: $(grep -P '^2\t' <<<"$controls")"
  grep -qP '^3\t.*\tAbbandona$' <<<"$controls" || fail "button 3 is not Abbandona: $(grep -P '^3\t' <<<"$controls")"
  grep -qP '^0\tStatic\t1\t.*comu_diz' <<<"$controls" || fail "no status line for comu_diz: $(echo $controls)"
  expect_eq "rows after the first batch" 99 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'")"
}

close_box() { probe press "Errore SQL" 1 >/dev/null || probe close "Errore SQL"; }

# The message that ends a load one of whose statements the database refused
# (a plain message, whose caption is installer NAME's name): checked, closed.
close_refused_message() {  # name, table
  wait_window "$1" 60000
  grep -qF "Il database ha rifiutato istruzioni dell'aggiornamento di $2" <<<"$(dialog_text "$1")" ||
    fail "the closing message says: $(dialog_text "$1" | tr '\n' ' ')"
  probe press "$1" 1 >/dev/null || probe close "$1" >/dev/null
}

# A load that ended with RESULT short of success: ROWS of the file's rows
# written, the row the file no longer holds kept, the registry row under way.
expect_load_left_under_way() {  # result, rows
  expect_result loaded "$1"
  expect_eq "rows written" "$2" "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'")"
  expect_eq "the old row is kept" 1 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  expect_eq "registry row under way" "2010-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"
}

# Starts installer NAME, whose load stops at the "Errore SQL" box of a refused
# line, and checks the box and the panel under it with CHECK, given the
# installer window's title; the caller's `title` is set to that title.  The
# table loads and the synonym loads start this way.
start_load_until_box() {  # name, check
  start_installer "$1"
  title="tn $CASE $1 Setup*"
  "$2" "$title"
}

# Presses panel button ID (2 pauses or resumes, 3 abandons) while the box is
# open, and waits until button 2 reads TEXT.  Under load the installer's
# window may answer the probe late: the press waits until the window is
# there and the button reads what the panel gives it ("Abbandona" for 3,
# "Sospendi" or "Riprendi" for 2), and a press the probe could not deliver
# is tried again (a delivered one is posted once and never repeated).
press_panel() {  # id, text
  local attempt line
  probe wait "$title" 30000 >/dev/null || { screenshot "$CASE-no-installer"; fail "no installer window '$title'"; }
  for attempt in $(seq 100); do
    line=$(probe control "$title" "$1")
    case $1:${line##*$'\t'} in 3:Abbandona | 2:Sospendi | 2:Riprendi) break ;; esac
    sleep 0.1
  done
  for attempt in 1 2 3; do
    probe press "$title" "$1" >/dev/null && break
    [ "$attempt" -eq 3 ] && { screenshot "$CASE-no-press"; fail "cannot press button $1 of the panel (it reads '${line##*$'\t'}')"; }
    sleep 1
  done
  wait_control_text "$title" 2 "$2"
}

case_loader_complete_load() {
  loader_practice
  # Without the refused lines: no box, the whole file.
  sed -i '/senza codice/d' "$WORK/comuni.txt"
  loader_installer load
  start_installer load
  wait_installer 120
  expect_result loaded success
  expect_eq "rows" 248 "$(db "SELECT COUNT(*) FROM comu_diz")"
  expect_eq "the vanished row" 0 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  expect_eq "bytes of a description" "436F6D756E6520303030312C2063697474E0" \
    "$(db "SELECT hex(comu_descr) FROM comu_diz WHERE comu_cod = '0001'")"
  expect_eq "registry row" "RUPDF16||2013-01-01 00:00:00.000000" \
    "$(db "SELECT tableid, chiave1, data_upd FROM tables WHERE tabella = 'upd_comu_diz'")"
}

# Pause on button 2 while the box is open, then resume: the load waits after
# line 100 and then runs to its end; the second refused line shows no box.
case_loader_paused_and_resumed() {
  loader_practice
  loader_installer pause
  local title
  start_load_until_box pause expect_batch_box
  press_panel 2 Riprendi
  close_box
  probe gone "Errore SQL" 5000 >/dev/null || fail "the box did not close"
  screenshot "$CASE"
  # Paused after line 100: nothing further reaches the database.
  wait_control_text "$title" 2 Riprendi
  expect_eq "rows while paused" 99 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'")"
  expect_eq "registry row under way" "2010-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"
  probe press "$title" 2 >/dev/null || fail "cannot press Riprendi"
  # The refused lines make the load no success: the rest is loaded, the
  # vanished row stays and the registry row stays under way.
  close_refused_message pause comu_diz
  wait_installer 120
  expect_load_left_under_way error 248
}

# Abandon on button 3 while the box is open: the load stops after line 100,
# nothing is deleted and the registry row stays under way.
case_loader_abandoned() {
  loader_practice
  loader_installer abandon
  local title
  start_load_until_box abandon expect_batch_box
  press_panel 3 Sospendi
  close_box
  wait_installer 120
  expect_load_left_under_way abort 99
}

# The load's line in the installer's details list, read once the section has
# ended and the window waits on its finished page.
case_loader_writes_its_details_line() {
  loader_practice
  sed -i '/senza codice/d' "$WORK/comuni.txt"
  loader_installer details ""
  start_installer details
  local title="tn $CASE details Setup*" i
  for i in $(seq 600); do
    [ -n "$(result loaded)" ] && break
    sleep 0.2
  done
  expect_result loaded success
  local lines=""
  for i in $(seq 50); do
    lines=$(probe details "$title")
    grep -q '^Tabella comu_diz' <<<"$lines" && break
    sleep 0.2
  done
  screenshot "$CASE"
  grep -qE '^Tabella comu_diz: righe inserite 248, aggiornate 0, eliminate 1, tempo [0-9]+,[0-9] s$' <<<"$lines" ||
    fail "no details line of the load: $(echo $lines)"
  expect_eq "details lines of the load" 1 "$(grep -c '^Tabella ' <<<"$lines")"
  probe press "$title" 1 >/dev/null || fail "cannot press Chiudi"
  wait_installer 30
}
