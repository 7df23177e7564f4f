# The longest data line the documentation promises, through the real
# installer and the Windows file reading: a description of 1 MiB + 1 byte
# reaches the database whole, and the line after it is read as usual.

case_long_line_reaches_the_database_whole() {
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  {
    printf "L01,'"
    head -c $((1024 * 1024 + 1)) /dev/zero | tr '\0' 'x'
    printf "','XX','00000','N','2013-01-01 00:00:00.000000'\r\n"
    printf "L02,'Comune breve','XX','00000','N','2013-01-01 00:00:00.000000'\r\n"
  } >"$WORK/lunga.txt"
  installer long <<'NSI'
Section
  SetOutPath "${WORK}"
  !insertmacro TN_EXEC_LOAD_TABLE "comu_diz" "${WORK}\lunga.txt" "1" $0
  !insertmacro RESULT loaded "$0"
SectionEnd
NSI
  run_installer long 120
  expect_result loaded success
  expect_eq "the long description: its length, and what is not x in it" "1048577|0" \
    "$(db "SELECT length(comu_descr), length(replace(comu_descr, 'x', '')) FROM comu_diz WHERE comu_cod = 'L01'")"
  expect_eq "the line after it" "Comune breve" "$(db "SELECT comu_descr FROM comu_diz WHERE comu_cod = 'L02'")"
}
