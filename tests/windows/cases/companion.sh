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
  return 0
}
