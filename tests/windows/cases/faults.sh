# Faults in the middle of a table load in a real installer: the database
# server stopped, the installer killed, the load abandoned on its button, each
# at a moment picked by a seeded generator.  The seed is in the case's log and
# in its failure message; TN_FAULT_SEED=N runs the same moments again.  After
# each fault a rerun must leave the table and its registry row exactly as one
# uninterrupted load left them.

# The seed of a case, and a number from it: faults_pick FIRST LAST.
faults_seed() {
  FAULT_SEED=${TN_FAULT_SEED:-$(( (RANDOM << 15) | RANDOM ))}
  RANDOM=$FAULT_SEED
  echo "seed $FAULT_SEED (TN_FAULT_SEED=$FAULT_SEED runs these moments again)"
}
faults_pick() { echo $(( $1 + RANDOM % ($2 - $1 + 1) )); }
faults_fail() { fail "$* (seed $FAULT_SEED)"; }

# N municipalities, CR LF, all newer than the table; the table holds a row
# that the file no longer has.  The cases pick their moment within the first
# part of the file, so that a load still runs when the fault comes, however
# fast the flavor loads.
faults_data() {  # lines
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++)
    printf "%05d,'"'"'Comune %05d'"'"','"'"'XX'"'"','"'"'00000'"'"','"'"'N'"'"','"'"'2013-01-01 00:00:00.000000'"'"'\r\n", i, i }' \
    >"$WORK/comuni.txt"
}

# The database, as the case reaches it: SQL on stdin or as the argument.
faults_sql() { if [ "$FAULT_DB" = postgresql ]; then pg "$@"; else db -cmd '.timeout 5000' "$@"; fi; }

# Back to the practice before the update.
faults_start_state() {
  faults_sql "DELETE FROM comu_diz; DELETE FROM tables; DELETE FROM temp_cartella;
    INSERT INTO comu_diz VALUES ('X1', 'Vecchio', 'XX', '00000', 'N', '2010-01-01 00:00:00');" >/dev/null ||
    faults_fail "cannot restore the start state"
}

# The table and the registry row as a rerun must leave them (the time of the
# last load aside).
faults_outcome() {
  faults_sql "SELECT comu_cod, comu_descr, comu_prov, comu_cap, \"default\", data_upd FROM comu_diz ORDER BY comu_cod;
    SELECT tableid, tabella, chiave1, chiave2, descrizione, data_upd FROM tables ORDER BY tabella;"
}

faults_rows() { faults_sql "SELECT COUNT(*) FROM comu_diz WHERE comu_descr LIKE 'Comune%'"; }

# The table load on an instfiles page, after a directory page so that the
# panel has its abandon button.
faults_installer() {  # name
  loader_installer "$1" $'AutoCloseWindow true\nPage directory'
}

# Starts the installer as a person would and presses Install on its first page.
faults_start() {  # name
  start_installer "$1"
  local title="tn $CASE $1 Setup*"
  wait_window "$title"
  probe press "$title" 1 >/dev/null || faults_fail "cannot press Install"
}

# Waits until at least N rows of the file have reached the database.
faults_wait_rows() {  # n
  local i rows
  for i in $(seq 1200); do
    rows=$(faults_rows 2>/dev/null)
    [ "${rows:-0}" -ge "$1" ] && return 0
    kill -0 "$installer_pid" 2>/dev/null || faults_fail "the installer ended before $1 rows were loaded ($rows)"
    sleep 0.05
  done
  faults_fail "fewer than $1 rows after 60 s ($rows)"
}

# One uninterrupted load from the start state: the outcome every rerun must
# reach.
faults_reference() {  # name
  faults_start_state
  run_installer "$1" 300
  expect_result loaded success
  faults_outcome >"$CASE_DIR/expected.txt"
  [ "$(faults_rows)" = "$LINES" ] || faults_fail "the uninterrupted load left $(faults_rows) rows, not $LINES"
  faults_start_state
}

# The rerun after a fault: success, and the same table and registry row.
faults_rerun() {  # name
  echo "the rerun"
  rm -f "$CASE_DIR/results.txt"
  run_installer "$1" 300
  expect_result loaded success
  faults_outcome >"$CASE_DIR/after.txt"
  cmp -s "$CASE_DIR/expected.txt" "$CASE_DIR/after.txt" ||
    faults_fail "the rerun did not converge: $(diff "$CASE_DIR/expected.txt" "$CASE_DIR/after.txt" | head -4 | tr '\n' '|')"
}

# Nothing that the file still had to say was removed, and the registry row
# keeps the state from before the update, so that the next run loads again.
faults_expect_nothing_removed() {
  expect_eq "the row the file no longer has" 1 "$(faults_sql "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  expect_eq "registry row under way" "2010-01-01 00:00:00.000000" \
    "$(faults_sql "SELECT chiave1 FROM tables WHERE tabella = 'upd_comu_diz'")"
}

# PostgreSQL stopped as a crash would stop it, after a seeded number of
# batches: the installer hears "error" at once, after one box that says the
# connection is gone (no "Errore SQL" box: no line was rejected).
case_faults_server_stopped_mid_load() {
  faults_seed
  FAULT_DB=postgresql LINES=10000
  use_standins
  use_postgresql
  faults_data $LINES
  faults_installer stop
  faults_reference stop

  local batches=$(faults_pick 1 40) started
  echo "stopping the server after $batches batches"
  rm -f "$CASE_DIR/results.txt"
  faults_start stop
  faults_wait_rows $((batches * 100))
  pg_halt || faults_fail "the server did not stop"
  started=$SECONDS
  probe wait "stop" 60000 >/dev/null || { screenshot "$CASE-no-box"; faults_fail "no box after the server stopped"; }
  local box
  box=$(dialog_text "stop")
  grep -q "Connessione al database interrotta" <<<"$box" || faults_fail "the box says: $(echo $box)"
  screenshot "$CASE"
  probe press "stop" 1 >/dev/null || probe close "stop" >/dev/null
  wait_installer 60
  echo "the installer ended $((SECONDS - started)) s after the server stopped"
  expect_result loaded error
  pg_resume || faults_fail "the server did not start again"
  faults_expect_nothing_removed
  faults_rerun stop
}

# The installer killed (SIGKILL to the wine process) after a seeded number of
# batches and a seeded part of a second: the rerun converges.
case_faults_installer_killed_mid_load() {
  faults_seed
  FAULT_DB=sqlite LINES=20000
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  faults_data $LINES
  faults_installer killed
  faults_reference killed

  local batches=$(faults_pick 1 50) delay_ms=$(faults_pick 0 200)
  echo "killing the installer after $batches batches and $delay_ms ms"
  rm -f "$CASE_DIR/results.txt"
  faults_start killed
  faults_wait_rows $((batches * 100))
  sleep "$(printf '0.%03d' "$delay_ms")"
  kill -KILL "$installer_pid" 2>/dev/null
  wait "$installer_pid" 2>/dev/null
  installer_pid=
  ! grep -q '^loaded=' "$CASE_DIR/results.txt" 2>/dev/null ||
    faults_fail "the load ended before the kill: $(grep '^loaded=' "$CASE_DIR/results.txt")"
  expect_eq "the row the file no longer has" 1 "$(faults_sql "SELECT COUNT(*) FROM comu_diz WHERE comu_cod = 'X1'")"
  faults_rerun killed
}

# Abandon pressed after a seeded number of batches: "abort", nothing removed,
# the rerun converges.
case_faults_abandoned_mid_load() {
  faults_seed
  FAULT_DB=sqlite LINES=20000
  use_standins
  db <"$ROOT/standin/sql/practice_sqlite.sql" || fail "the practice objects did not apply"
  faults_data $LINES
  faults_installer abandon
  faults_reference abandon

  local batches=$(faults_pick 1 50)
  echo "abandoning after $batches batches"
  rm -f "$CASE_DIR/results.txt"
  faults_start abandon
  faults_wait_rows $((batches * 100))
  probe press "tn $CASE abandon Setup*" 3 >/dev/null || faults_fail "cannot press Abbandona"
  wait_installer 60
  expect_result loaded abort
  faults_expect_nothing_removed
  faults_rerun abandon
}
