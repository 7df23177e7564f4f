#!/usr/bin/env bash
# The messages that README.md and docs/ quote are the plug-in's own, byte for
# byte.  Every text between double quotes in the prose and tables of the
# documentation (code blocks aside) that reads as a word with a capital, or
# holds a blank, is looked up among the string literals of src/ (comments aside,
# adjacent literals joined); a part written in *italics* stands for a value the
# plug-in fills in, and the pieces around it must each stand in a literal.
# docs/messages.md, the table of every message, is read the same way, and it
# must list at least the texts the plug-in shows in its dialogs.
#
#   tests/release/doc_messages.sh [WORK_DIR [DOCS_ROOT]]
#
# DOCS_ROOT (default: this repository) holds the README.md and docs/ that are
# read; the sources are always this repository's.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$ROOT/out/release/doc-messages}
DOCS_ROOT=${2:-$ROOT}
rm -rf "$work" && mkdir -p "$work"

# Every string literal of the plug-in's sources, one per line, adjacent ones
# joined, escapes \" and \\ undone.
find "$ROOT/src" -name '*.cpp' -o -name '*.h' | sort | xargs perl -0777 -ne '
  s{//[^\n]*|/\*.*?\*/|'"'"'(?:\\.|[^'"'"'\\])'"'"'|("(?:\\.|[^"\\])*")}{defined $1 ? $1 : " "}gse;
  while (/((?:"(?:\\.|[^"\\])*"\s*)+)/g) {
    my $run = $1; my $text = "";
    while ($run =~ /"((?:\\.|[^"\\])*)"/g) { $text .= $1 }
    $text =~ s/\\(["\\])/$1/g;
    print "$text\n";
  }' >"$work/literals.txt"
[ -s "$work/literals.txt" ] || { echo "FAIL: no string literals read from src/"; exit 1; }

# The quoted texts of one Markdown file, each paragraph joined into one line
# first so that a quote broken over two lines is read whole: "file:line<TAB>text".
quotes() {  # file
  awk -v file="$(basename "$1")" '
    /^[ \t]*```/ { fence = !fence; flush(); next }
    fence { next }
    /^[ \t]*$/ { flush(); next }
    { if (para == "") start = FNR; para = para (para == "" ? "" : " ") $0 }
    END { flush() }
    function flush(   rest, q) {
      rest = para
      while (match(rest, /"[^"]+"/)) {
        q = substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
        gsub(/  +/, " ", q)
        if (q ~ /^[A-Z][a-z]/ || q ~ / /) print file ":" start "\t" q
      }
      para = ""
    }' "$1"
}

# One quoted text: its literal pieces around the *placeholders*.
in_source() {  # text
  local text=$1 piece
  while IFS= read -r piece; do
    [ -z "$piece" ] && continue
    grep -qF -- "$piece" "$work/literals.txt" || return 1
  done < <(sed -E 's/\*[^*]+\*/\n/g' <<<"$text")
  return 0
}

checked=0 failed=0
for md in "$DOCS_ROOT/README.md" "$DOCS_ROOT"/docs/*.md; do
  while IFS=$'\t' read -r where text; do
    checked=$((checked + 1))
    if ! in_source "$text"; then
      echo "FAIL $where: \"$text\" is not a text of the plug-in's sources"
      failed=$((failed + 1))
    fi
  done < <(quotes "$md")
done

# The table lists what the dialogs and the panel show.
table=$DOCS_ROOT/docs/messages.md
if [ ! -e "$table" ]; then
  echo "FAIL: docs/messages.md missing"
  failed=$((failed + 1))
else
  listed=$(quotes "$table" | cut -f2)
  # A literal is listed when a text of the table begins with it, or when it
  # begins with the part of a text before the text's first placeholder.
  covered() {  # literal
    local text lead
    while IFS= read -r text; do
      [[ $text == "$1"* ]] && return 0
      lead=${text%%\**}
      [ "$lead" != "$text" ] && [ -n "$lead" ] && [[ $1 == "$lead"* ]] && return 0
    done <<<"$listed"
    return 1
  }
  while IFS= read -r literal; do
    covered "$literal" ||
      { echo "FAIL: docs/messages.md does not list \"$literal\""; failed=$((failed + 1)); }
  done < <({
           grep -hoE '(show_error|show_message|host_message_box|progress_update|SetDlgItemTextA)\([^"]*"[^"]+' \
             -r "$ROOT/src" --include=*.cpp | sed -E 's/^[^"]*"//' | grep -v '^\\'
           grep -E '^(Impossibile|Creazione|Errore)' "$work/literals.txt"
         } | sort -u)
fi

echo "quoted texts: $checked checked, $failed failed"
[ "$failed" -eq 0 ] && [ "$checked" -gt 0 ]
