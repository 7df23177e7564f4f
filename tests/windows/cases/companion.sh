# tn_sql_exec.exe, the console companion of the flavor, under wine against
# the sample practice: every command once, its exit code, what it printed,
# and that its dry run leaves the database file as it was.
case_companion_commands() {
  use_standins
  db <"$ROOT/standin/data/practice_before.sql" || fail "the sample practice did not apply"
  cp "$ROOT/dist/Tools/$FLAVOR/tn_sql_exec.exe" "$WORK/" || fail "no dist/Tools/$FLAVOR/tn_sql_exec.exe (make dist)"
  cp "$ROOT"/standin/data/*.txt "$WORK/"
  local out=$CASE_DIR/out.txt err=$CASE_DIR/err.txt
  companion() {  # expected exit code, arguments...
    local expected=$1 got
    shift
    (cd "$WORK" && "$WINE" tn_sql_exec.exe "$@" >"$out" 2>"$err")
    got=$?
    # A file gets Windows' line ends.
    ! grep -qv $'\r$' "$out" || fail "tn_sql_exec $* wrote a line without \"\\r\\n\" to a file"
    sed -i 's/\r$//' "$out" "$err"
    [ "$got" = "$expected" ] || fail "tn_sql_exec $* exited $got, not $expected: $(tail -3 "$err" | tr '\n' ' ')"
  }
  said() {  # what, the line expected in the standard output
    grep -qxF "$2" "$out" || fail "$1: no line \"$2\" in: $(tr '\n' '|' <"$out")"
  }

  companion 0 --version
  said "--version" "tn_sql_exec $(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")"
  companion 2 plan comu_diz
  grep -q "tn_sql_exec --help" "$err" || fail "a wrong call does not point at --help"
  companion 0 plan --help
  companion 0 verify comu_diz.txt
  said "verify" "Troncato: no"
  companion 0 state comu_diz
  said "state" "comu_diz (comu_diz): stato 2010-01-01 00:00:00.000000, mai aggiornata (nessuna riga di registro)"

  local before
  before=$(sha256sum <"$WORK/tarvenix.db")
  companion 0 plan comu_diz comu_diz.txt
  [ "$(sha256sum <"$WORK/tarvenix.db")" = "$before" ] || fail "the dry run changed the database file"
  said "plan" "Righe della tabella: presenti 3, da inserire 2, da riscrivere 2 (di cui con valori dello studio mantenuti 0), da eliminare 1"
  said "plan" "Esito previsto: success"

  companion 0 load comu_diz comu_diz.txt
  said "load" "success"
  grep -q "^Tabella comu_diz: righe inserite 2, aggiornate 2, eliminate 1, tempo" "$err" ||
    fail "the load's details line: $(tr '\n' '|' <"$err")"
  expect_eq "comu_diz's rows after the load" "4" "$(db "SELECT COUNT(*) FROM comu_diz")"
  companion 0 load-synonyms S01 sinonimi.txt
  said "load-synonyms" "success"
  companion 0 sql --text "UPDATE comu_diz SET comu_prov = 'XX' WHERE comu_cod = '001';SELECT 1 FROM nessuna_tabella"
  said "sql" "0"
  grep -q "^Istruzione 2 rifiutata dal database: SELECT 1 FROM nessuna_tabella" "$err" ||
    fail "the refused statement is not printed: $(tr '\n' '|' <"$err")"
  expect_eq "the script's update" "XX" "$(db "SELECT comu_prov FROM comu_diz WHERE comu_cod = '001'")"

  # Redirected, the texts go in the console's output code page; with no
  # console, in the ANSI code page.  A refused statement comes back with the
  # byte that the code page gives its 'è' (cmd's chcp and the registry say
  # which code page, iconv which byte).
  local statement="SELECT 'è' FROM nessuna_tabella" expected code_page
  refused_in() {  # code page -> the refused statement's line as its bytes
    printf 'Istruzione 1 rifiutata dal database: %s' "$statement" | iconv -f UTF-8 -t "CP$1"
  }
  code_page=$("$WINE" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
    tr -d '\r' | sed -nE 's/^ *ACP +REG_SZ +([0-9]+)$/\1/p')
  [ -n "$code_page" ] || fail "the ANSI code page is not in the registry"
  companion 0 sql --text "$statement"
  expected=$(refused_in "$code_page") || fail "iconv has no CP$code_page"
  LC_ALL=C grep -qF -- "$expected" "$err" ||
    fail "without a console, the refused statement is not in code page $code_page: $(od -c "$err" | head -5)"

  # A console (script's terminal) with the output redirected to files.
  with_console() {  # command line, run with a terminal as its console
    SHELL=/bin/bash script -qec "cd $(printf %q "$WORK") && $1" /dev/null </dev/null >/dev/null
  }
  with_console "$(printf %q "$WINE") cmd /c chcp >$(printf %q "$CASE_DIR/chcp.txt")"
  code_page=$(tr -d '\r' <"$CASE_DIR/chcp.txt" | sed -nE 's/.*: *([0-9]+)$/\1/p')
  [ -n "$code_page" ] && [ "$code_page" != 0 ] || fail "chcp gives no console code page: $(cat "$CASE_DIR/chcp.txt")"
  with_console "$(printf '%q ' "$WINE" tn_sql_exec.exe sql --text "$statement") >$(printf %q "$out") 2>$(printf %q "$err")" ||
    fail "sql --text with a console exited $?"
  expected=$(refused_in "$code_page") || fail "iconv has no CP$code_page"
  LC_ALL=C grep -qF -- "$expected" "$err" ||
    fail "with a console, the refused statement is not in its code page $code_page: $(od -c "$err" | head -5)"

  # Ctrl-C: wine hands a SIGINT to the program as the console's CTRL_C_EVENT.
  # A load long enough to be caught under way abandons (exit 3, "abort"),
  # and the load run again converges on the file.  Wine itself may die on
  # the signal when it lands inside the practice library's Linux side (glibc
  # reports its heap broken in the middle of malloc): Windows hands Ctrl-C
  # to a thread of its own and has no such moment, so that try says nothing
  # of the program and is made again on a fresh practice database.
  local lines=200000 pid got waited try
  awk -v lines=$lines 'BEGIN { for (i = 1; i <= lines; i++)
    printf "%07d,\047Comune %d\047,\047RM\047,\04700100\047,N,\0472014-01-01 00:00:00.000000\047\r\n", i, i }' \
    >"$WORK/grande.txt"
  for try in 1 2 3; do
    (cd "$WORK" && exec "$WINE" tn_sql_exec.exe load comu_diz grande.txt --delete-bound 100 >"$out" 2>"$err") &
    pid=$!
    for waited in $(seq 1 600); do
      grep -q "^[0-9]*% " "$err" 2>/dev/null && break  # its first progress line
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    sleep 1  # into the lines
    kill -INT $pid 2>/dev/null || fail "the load ended before Ctrl-C: $(tr '\n' '|' <"$err")"
    wait $pid
    got=$?
    sed -i 's/\r$//' "$out" "$err"
    [ "$got" != 3 ] && grep -q "^Fatal glibc error: malloc" "$err" || break
    echo "Ctrl-C try $try: wine died on the signal inside the library's Linux side; again on a fresh database"
    rm -f "$WORK"/tarvenix.db*
    use_standins
    db <"$ROOT/standin/data/practice_before.sql" || fail "the sample practice did not apply"
  done
  [ "$got" = 3 ] || fail "Ctrl-C: the load exited $got, not 3: $(tail -3 "$err" | tr '\n' '|')"
  said "Ctrl-C" "abort"
  [ "$(db "SELECT COUNT(*) FROM comu_diz")" -lt $lines ] || fail "Ctrl-C came after the whole file was loaded"
  companion 0 load comu_diz grande.txt --delete-bound 100
  said "the load after Ctrl-C" "success"
  expect_eq "comu_diz's rows after the load after Ctrl-C" "$lines" "$(db "SELECT COUNT(*) FROM comu_diz")"
  expect_eq "the registry row after the load after Ctrl-C" "" \
    "$(db "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"
  return 0
}
