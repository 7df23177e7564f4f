#!/usr/bin/env bash
# Writes every ```nsis block of the given Markdown files into OUT_DIR, one file
# per block, so that the blocks can be compiled as the documentation shows them.
#
#   scripts/nsis-blocks.sh OUT_DIR FILE.md...
#
# What a block is comes from an HTML comment on the line before it (blank
# lines between are allowed):
#
#   <!-- nsis-check: script [NAME] -->   a whole installer script (the default
#                                        for a block without a comment); NAME
#                                        is the file name it ships under among
#                                        the examples
#   <!-- nsis-check: top-level -->       functions, sections, macros...: lines
#                                        that stand at the top of a script
#   <!-- nsis-check: in-section -->      instructions that stand inside a
#                                        section or function
#   <!-- nsis-check: illustration -->    not NSIS to compile (a layout, a
#                                        pseudo-call); written out, never
#                                        compiled
#
# Each block goes to OUT_DIR/<md file name>-<line>.<kind>.nsi, or, for a named
# script, also to OUT_DIR/<NAME>.  A comment with an unknown kind, or a block
# that is never closed, fails the run: no block is left out silently.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OUT_DIR FILE.md..." >&2; exit 2; }
out=$1; shift
mkdir -p "$out"
for md in "$@"; do
  awk -v out="$out" -v src="$(basename "$md" .md)" -v path="$md" '
    function fail(why) { print path ":" NR ": " why > "/dev/stderr"; failed = 1; exit 1 }
    /^[ \t]*<!-- nsis-check:/ {
      marker = $0
      sub(/^[ \t]*<!-- nsis-check:[ \t]*/, "", marker)
      sub(/[ \t]*-->[ \t]*$/, "", marker)
      n = split(marker, word, /[ \t]+/)
      kind = word[1]; name = (n > 1) ? word[2] : ""
      if (kind != "script" && kind != "top-level" && kind != "in-section" && kind != "illustration")
        fail("unknown nsis-check kind \"" kind "\"")
      if (name != "" && kind != "script") fail("only a script block has a name")
      marked = NR
      next
    }
    inblock && /^[ \t]*```[ \t]*$/ { inblock = 0; close(file); if (copy != "") close(copy); next }
    inblock { print > file; if (copy != "") print > copy; next }
    /^[ \t]*```nsis[ \t]*$/ {
      if (!marked) { kind = "script"; name = "" }
      file = out "/" src "-" sprintf("%04d", NR + 1) "." kind ".nsi"
      copy = (name != "") ? out "/" name : ""
      printf "" > file
      if (copy != "") printf "" > copy
      inblock = 1; opened = NR; marked = 0
      next
    }
    /^[ \t]*$/ { next }
    { marked = 0 }
    END {
      if (failed) exit 1
      if (inblock) { NR = opened; fail("nsis block never closed") }
    }
  ' "$md"
done
