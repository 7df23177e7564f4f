# The reference's examples do what the reference says: every in-section
# example of docs/reference.md runs, in the page's order, each in a section
# of its own of one installer shown as a person runs it, beside the release's
# examples on a sample practice, and what it leaves in $0 and $1 is held to
# the page's table of documented results ("What the examples give").  A
# sentence of the page that the plug-in does not keep fails here.

# The examples of the page: "NAME<TAB>LINE" per example, NAME the export of
# the section it stands in; each block's text goes to DIR/LINE.nsh.
reference_examples() {  # dir
  awk -v dir="$1" '
    /^## `exec_[a-z_]+`/ { name = $2; gsub(/`/, "", name) }
    /<!-- nsis-check: in-section -->/ { marked = 1; next }
    marked && /^```nsis[ \t]*$/ { block = dir "/" NR ".nsh"; printf "" > block; print name "\t" NR; inside = 1; marked = 0; next }
    inside && /^```[ \t]*$/ { inside = 0; close(block); next }
    inside { print > block; next }
    /^[ \t]*$/ { next }
    { marked = 0 }
  ' "$ROOT/docs/reference.md"
}

# The table of documented results: "NAME<TAB>$0<TAB>$1", "-" for a value the
# example does not set, the empty text for "empty".
documented_results() {
  awk -F'|' '
    /<!-- examples-run: results -->/ { table = 1; next }
    table && !/^\|/ && seen { exit }
    table && /^\|/ {
      seen = 1
      if ($2 !~ /\[exec_/) next
      name = $2; sub(/^.*\[/, "", name); sub(/\].*$/, "", name)
      out = name
      for (i = 3; i <= 4; i++) {
        v = $i; gsub(/^[ \t]+|[ \t]+$/, "", v)
        if (v == "empty") v = ""
        else if (v != "-") { sub(/^`/, "", v); sub(/`.*$/, "", v) }
        out = out "\t" v
      }
      print out
    }
  ' "$ROOT/docs/reference.md"
}

case_reference_examples_give_the_documented_results() {
  local examples=$CASE_DIR/blocks list name line documented
  mkdir -p "$examples"
  list=$(reference_examples "$examples")
  documented=$(documented_results)
  [ -n "$list" ] || fail "docs/reference.md shows no in-section example"
  [ -n "$documented" ] || fail "docs/reference.md has no table of what its examples give"
  # Every export's example has its row, and every row its example.
  expect_eq "the exports with an example and those with a documented result" \
    "$(cut -f1 <<<"$list" | sort -u | tr '\n' ' ')" "$(cut -f1 <<<"$documented" | sort -u | tr '\n' ' ')"
  expect_eq "the exports of the export table and those with an example" \
    "$(grep -oE '^ *exec_[a-z_]+' "$ROOT/src/tn_dll_sql_exec.def" | tr -d ' ' | sort -u | tr '\n' ' ')" \
    "$(cut -f1 <<<"$list" | sort -u | tr '\n' ' ')"

  # $EXEDIR: the release's examples folder, as an author unpacks it.
  unpack_release "$CASE_DIR/release"
  cp -r "$RELEASE/Examples/tn_dll_sql_exec/." "$CASE_DIR/"
  use_standins
  db <"$ROOT/standin/sql/sample_users.sql" || fail "the sample users did not apply"

  {
    echo 'AutoCloseWindow true'
    while IFS=$'\t' read -r name line; do
      echo "Section"
      echo '  StrCpy $0 "(unset)"'
      echo '  StrCpy $1 "(unset)"'
      cat "$examples/$line.nsh"
      echo "  !insertmacro RESULT \"$name.0\" \"\$0\""
      echo "  !insertmacro RESULT \"$name.1\" \"\$1\""
      echo "SectionEnd"
    done <<<"$list"
  } >"$CASE_DIR/examples.nsi.in"
  installer examples <"$CASE_DIR/examples.nsi.in"

  start_installer examples
  # The login of its example: offered medico, the password typed.
  wait_window "Database Login" 180000
  type_into '^Database Login$' "tarvenix"
  key_into '^Database Login$' Return
  wait_installer 180

  local want0 want1 failures=()
  while IFS=$'\t' read -r name want0 want1; do
    grep -q "^$name.0=" < <(tr -d '\r' <"$CASE_DIR/results.txt" 2>/dev/null) ||
      { failures+=("$name: its example did not finish (the installer ended with status ${installer_status:-?})"); continue; }
    [ "$want0" = - ] || [ "$(result "$name.0")" = "$want0" ] ||
      failures+=("$name: \$0 is '$(result "$name.0")', the page says '$want0'")
    [ "$want1" = - ] || [ "$(result "$name.1")" = "$want1" ] ||
      failures+=("$name: \$1 is '$(result "$name.1")', the page says '$want1'")
  done <<<"$documented"
  # The support log's example names the line it leaves.
  grep -qE '^[0-9-]+ [0-9:]+ exec_sql_file \(.*\\aggiornamento\.sql\): 0'$'\r''?$' "$WORK/aggiornamento_supporto.log" 2>/dev/null ||
    failures+=("exec_log_file: the log lacks the line 'exec_sql_file (...\\aggiornamento.sql): 0'")
  [ ${#failures[@]} -eq 0 ] || fail "$(printf '%s; ' "${failures[@]}")"
}
