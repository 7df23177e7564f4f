# Two workstations update the same table at once: two real installers load
# comu_diz into one practice database.  The second, started while the first
# loads, says on its panel that another workstation is updating comu_diz,
# then loads once the first has ended; both answer "success", the table holds
# the file once, the registry row is stamped, and no claim is left.

case_two_installers_load_one_table() {
  local lines=20000
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  db "INSERT INTO comu_diz VALUES ('X1', 'Vecchio', 'XX', '00000', 'N', '2010-01-01 00:00:00');" ||
    fail "cannot seed comu_diz"
  faults_data $lines
  loader_installer first
  loader_installer second

  start_installer first
  local first_pid=$installer_pid i rows=0
  # The first holds the claim once its rows arrive.
  for i in $(seq 1200); do
    rows=$(db -cmd '.timeout 5000' "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'" 2>/dev/null)
    [ "${rows:-0}" -ge 200 ] && break
    kill -0 "$first_pid" 2>/dev/null || fail "the first installer ended before its load was under way"
    sleep 0.05
  done
  [ "${rows:-0}" -ge 200 ] || fail "the first load did not get under way ($rows rows)"

  start_installer second
  local title="tn $CASE second Setup*" controls waiting=
  wait_window "$title"
  for i in $(seq 600); do
    controls=$(probe controls "$title" 2>/dev/null)
    if grep -q "Un'altra postazione sta aggiornando comu_diz: attendo che finisca" <<<"$controls"; then
      waiting=1
      break
    fi
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.05
  done
  screenshot "$CASE-waiting"
  [ -n "$waiting" ] || fail "the second installer never said that another workstation is updating comu_diz"
  # While it waits, nothing of the second load has reached the table: the
  # first one's registry row is still under way.
  expect_eq "registry row while the first loads" "2010-01-01 00:00:00.000000" \
    "$(db -cmd '.timeout 5000' "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"

  local waited=0
  while kill -0 "$first_pid" 2>/dev/null; do
    [ $waited -lt 3000 ] || fail "the first installer still runs after 300 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$first_pid" 2>/dev/null
  wait_installer 300

  expect_eq "results" "loaded=success loaded=success" "$(tr -d '\r' <"$CASE_DIR/results.txt" | grep '^loaded=' | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "rows" "$lines" "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'")"
  expect_eq "the row the file no longer has" 0 "$(db "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  expect_eq "registry row" "|2013-01-01 00:00:00.000000" \
    "$(db "SELECT chiave1 || '|' || data_upd FROM tables WHERE tabella = 'upd_comu_diz'")"
  expect_eq "claims left" 0 "$(db "SELECT COUNT(*) FROM tables WHERE tableid = 'RUPDLCK'")"
  expect_eq "key snapshots left" 0 "$(db "SELECT COUNT(*) FROM temp_cartella")"
}
