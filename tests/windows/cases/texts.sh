# Windows-1252 letters through the installer's string stack, byte for byte:
# in x86-ansi the stack holds the code page's bytes themselves; in the unicode
# flavors the frame converts them from and to UTF-16 (0x80 is U+20AC, the
# euro sign).  The installer's own texts come from a UTF-8 file, which
# makensis turns into the target's texts.

case_texts_windows_1252_letters_byte_exact() {
  use_standins
  db "CREATE TABLE voce (id integer PRIMARY KEY, testo varchar(20));
      INSERT INTO voce VALUES (2, CAST(X'E820E020B020802E' AS TEXT));" || fail "cannot create voce"
  # Wine shows Linux file names in UTF-8 as their Windows names.
  printf 'insert into voce values (3, \x27citt\xe0 \xb0\x27)' >"$WORK/città.sql"
  # The letters è à ° € as UTF-8, in an include file with a byte order mark.
  {
    printf '\xef\xbb\xbf'
    cat <<'NSH'
!define LETTERS "è à ° €."
!define SCRIPT_FILE "città.sql"
NSH
  } >"$CASE_DIR/letters.nsh"
  installer letters <<NSI
!include "$CASE_DIR/letters.nsh"
Section
  SetOutPath "\${WORK}"
  !insertmacro TN_EXEC_SQL_STRING "insert into voce values (1, '\${LETTERS}')" \$0
  !insertmacro RESULT pushed \$0
  !insertmacro TN_EXEC_SQL_INTO "select testo from voce where id = 2" \$1
  StrCmpS \$1 "\${LETTERS}" 0 +3
    !insertmacro RESULT read_back same
    Goto +2
    !insertmacro RESULT read_back different
  FileOpen \$R9 "\${CASE_DIR}\\read_back.bin" w
!ifdef NSIS_UNICODE
  FileWriteUTF16LE \$R9 \$1
!else
  FileWrite \$R9 \$1
!endif
  FileClose \$R9
  !insertmacro TN_EXEC_SQL_FILE "\${WORK}\\\${SCRIPT_FILE}" \$0
  !insertmacro RESULT file \$0
SectionEnd
NSI
  run_installer letters
  expect_result pushed 0
  expect_result read_back same
  expect_eq "bytes that reached the database" "E820E020B020802E" "$(db "SELECT hex(testo) FROM voce WHERE id = 1")"
  local expected=E820E020B020802E
  [ "$FLAVOR" = x86-ansi ] || expected=E8002000E0002000B0002000AC202E00
  expect_eq "bytes read back onto the stack" "$expected" "$(od -An -tx1 -v "$CASE_DIR/read_back.bin" | tr -d ' \n' | tr a-f A-F)"
  expect_result file 0
  expect_eq "the script of a file named with à" "63697474E020B0" "$(db "SELECT hex(testo) FROM voce WHERE id = 3")"
}
