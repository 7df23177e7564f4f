#!/usr/bin/env bash
# docs/reference.md has one section per export of the plug-in, and no other
# but the closing "## What the examples give", whose table names what each
# export's example leaves (the windows tier's reference_examples case runs
# the examples and holds them to it):
# every name of the export table (src/tn_dll_sql_exec.def) has its section
# "## `name`", every section names an export, and each section gives the
# call as written, the stack, the results, the messages, what a silent
# installer does, and an example that compiles (doc_nsis_blocks.sh compiles
# it with the other blocks).  A new export needs only its section.
#
#   tests/release/doc_reference.sh [WORK_DIR [EXPORT_TABLE [REFERENCE]]]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
def=${2:-$ROOT/src/tn_dll_sql_exec.def}
reference=${3:-$ROOT/docs/reference.md}
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -e "$reference" ] || { echo "FAIL: $reference missing"; exit 1; }
exports=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d' | sed -E 's/[;].*//; s/^[[:space:]]+//; s/[[:space:]].*//' | grep .)
[ -n "$exports" ] || { echo "FAIL: no exports read from $def"; exit 1; }
sections=$(sed -nE 's/^## `([^`]+)`[[:space:]]*$/\1/p' "$reference")

for name in $exports; do
  grep -qxF "$name" <<<"$sections" || bad "reference.md has no section \"## \`$name\`\""
done
# Every second-level heading is an export's section, but the closing table.
results_heading='## What the examples give'
while IFS= read -r heading; do
  [ "$heading" = "$results_heading" ] && continue
  name=$(sed -nE 's/^## `([^`]+)`[[:space:]]*$/\1/p' <<<"$heading")
  if [ -z "$name" ]; then bad "reference.md: \"$heading\" is no export's section"
  elif ! grep -qxF "$name" <<<"$exports"; then bad "reference.md: section $name names no export of the plug-in"
  fi
done < <(grep -E '^## ' "$reference")
[ "$(grep -E '^## ' "$reference" | grep -cvxF "$results_heading")" -eq "$(sort -u <<<"$sections" | grep -c .)" ] ||
  bad "reference.md has a section twice"
# The table of what the examples give: one row per export.
if ! grep -qxF "$results_heading" "$reference"; then
  bad "reference.md has no \"$results_heading\" table"
else
  rows=$(awk -v head="$results_heading" '$0 == head { on = 1; next } /^## / { on = 0 } on' "$reference" |
    sed -nE 's/^\| \[(exec_[a-z_]+)\]\(#[a-z_]+\) \|.*/\1/p')
  for name in $exports; do
    [ "$(grep -cxF "$name" <<<"$rows")" -eq 1 ] || bad "the table of what the examples give has no single row for $name"
  done
fi

# What each section gives.
for name in $sections; do
  grep -qxF "$name" <<<"$exports" || continue
  body=$(awk -v head="## \`$name\`" '$0 == head { on = 1; next } /^## / { on = 0 } on' "$reference")
  for part in "**Call:** \`tn_dll_sql_exec::$name" '**Stack:**' '**Results:**' '**Messages:**' '**Silent:**'; do
    grep -qF -- "$part" <<<"$body" || bad "section $name lacks $part"
  done
  grep -qE "^[[:space:]]*Pop |out: nothing" <<<"$body" || bad "section $name draws no stack coming out (Pop ...)"
  example=$(awk '/<!-- nsis-check: in-section -->/ { marked = 1; next } marked && /^```nsis/ { on = 1; next }
                 on && /^```/ { exit } on { print }' <<<"$body")
  [ -n "$example" ] || bad "section $name has no example marked in-section"
  macro=$(sed -nE "s/.*\\(macro \`([A-Z_]+) .*/\\1/p" <<<"$(tr '\n' ' ' <<<"$body")")
  grep -qE "tn_dll_sql_exec::$name\\b|${macro:-none} " <<<"$example" || bad "section $name's example does not call it"
done

echo "reference: $(wc -w <<<"$sections") sections for $(wc -w <<<"$exports") exports, $failures failures"
[ "$failures" -eq 0 ]
