# Damaged update data files in a real installer: a file cut short in the
# middle of a line and a file written in UTF-8.  Each gives its box, the load
# answers "error" and no row of the practice is lost; after the cut file the
# registry row stays under way and the whole file then loads as one
# uninterrupted load would.

# comu_diz holding 300 municipalities of 2010 and a row that the update no
# longer has; the whole update file: the 300 again, of 2013, with another
# description (CR LF).
damaged_practice() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  awk 'BEGIN { printf "BEGIN;\n";
    for (i = 0; i < 300; i++)
      printf "INSERT INTO comu_diz VALUES ('"'"'%04d'"'"', '"'"'Vecchio %04d'"'"', '"'"'XX'"'"', '"'"'00000'"'"', '"'"'N'"'"', '"'"'2010-01-01 00:00:00'"'"');\n", i, i;
    printf "INSERT INTO comu_diz VALUES ('"'"'X1'"'"', '"'"'Vecchio'"'"', '"'"'XX'"'"', '"'"'00000'"'"', '"'"'N'"'"', '"'"'2010-01-01 00:00:00'"'"');\nCOMMIT;\n" }' |
    db || fail "cannot seed comu_diz"
  awk 'BEGIN { for (i = 0; i < 300; i++)
    printf "%04d,'"'"'Comune %04d, citt\340'"'"','"'"'XX'"'"','"'"'00000'"'"','"'"'N'"'"','"'"'2013-01-01 00:00:00.000000'"'"'\r\n", i, i }' \
    >"$WORK/whole.txt"
}

# The comu_diz load of FILE on an instfiles page.
damaged_installer() {  # name, file
  installer "$1" <<NSI
AutoCloseWindow true
Page instfiles
Section
  SetOutPath "\${WORK}"
  !insertmacro TN_EXEC_LOAD_TABLE "comu_diz" "\${WORK}\\$2" "0" \$0
  !insertmacro RESULT loaded "\$0"
SectionEnd
NSI
}

# Waits for the plain message of installer NAME (its caption is the
# installer's name), checks that it holds TEXT, and closes it.
damaged_expect_box() {  # name, text
  wait_window "$1" 60000
  local box
  box=$(dialog_text "$1")
  grep -qF -- "$2" <<<"$box" || fail "the box says: $(echo $box)"
  screenshot "$CASE"
  probe press "$1" 1 >/dev/null || probe close "$1" >/dev/null
}

damaged_old_rows() { db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Vecchio%'"; }
damaged_new_rows() { db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'"; }

# Cut after 60 % of its bytes, inside a description: the lines before the cut
# are applied, nothing is deleted, the registry row stays under way; the
# whole file then converges.
case_damaged_cut_file() {
  damaged_practice
  local size cut
  size=$(stat -c %s "$WORK/whole.txt")
  cut=$((size * 60 / 100 + 7))  # inside a line: the lines are all of one length
  head -c "$cut" "$WORK/whole.txt" >"$WORK/cut.txt"
  [ "$(tail -c 1 "$WORK/cut.txt" | od -An -c | tr -d ' ')" != '\n' ] || fail "the cut fell on a line end"
  local cut_line
  cut_line=$(( $(tr -cd '\n' <"$WORK/cut.txt" | wc -c) + 1 ))
  damaged_installer cut cut.txt
  start_installer cut
  damaged_expect_box cut "termina nel mezzo della riga $cut_line: probabilmente incompleto"
  wait_installer 120
  expect_result loaded error
  expect_eq "rows of the practice" 301 "$(db "SELECT COUNT(*) FROM comu_diz")"
  expect_eq "rows applied before the cut" $((cut_line - 1)) "$(damaged_new_rows)"
  expect_eq "the row the update no longer has" 1 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  expect_eq "registry row under way" "2010-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"

  damaged_installer whole whole.txt
  rm -f "$CASE_DIR/results.txt"
  start_installer whole
  wait_installer 120
  expect_result loaded success
  expect_eq "rows after the whole file" 300 "$(db "SELECT COUNT(*) FROM comu_diz")"
  expect_eq "rows of the update" 300 "$(damaged_new_rows)"
  expect_eq "registry row" "|2013-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1, data_upd FROM tables WHERE tabella = 'upd_comu_diz'")"
}

# The same lines after the UTF-8 mark: refused before anything changes.
case_damaged_utf8_file() {
  damaged_practice
  { printf '\xef\xbb\xbf'; cat "$WORK/whole.txt"; } >"$WORK/utf8.txt"
  damaged_installer utf8 utf8.txt
  start_installer utf8
  damaged_expect_box utf8 "code page dello studio (Windows-1252), mentre questo usa UTF-8"
  wait_installer 120
  expect_result loaded error
  expect_eq "rows of the practice as they were" 301 "$(damaged_old_rows)"
  expect_eq "registry rows" 0 "$(db "SELECT COUNT(*) FROM tables")"
}
