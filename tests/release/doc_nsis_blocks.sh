#!/usr/bin/env bash
# Every ```nsis block of README.md and docs/*.md compiles with makensis -WX in
# x86-ansi, x86-unicode and amd64-unicode, against the plug-in of dist/Plugins
# and installer/tn_dll_sql_exec.nsh.  scripts/nsis-blocks.sh says how a block is
# marked: a whole script is compiled as written, with its Target line set to
# each flavor; a top-level or in-section block is compiled inside a small
# script of its own; an illustration is counted and named, not compiled.
#
#   tests/release/doc_nsis_blocks.sh [WORK_DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$ROOT/out/release/doc-blocks}
flavors=(x86-ansi x86-unicode amd64-unicode)

for flavor in "${flavors[@]}"; do
  [ -e "$ROOT/dist/Plugins/$flavor/tn_dll_sql_exec.dll" ] ||
    { echo "FAIL: dist/Plugins/$flavor/tn_dll_sql_exec.dll missing (make dist)"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work/blocks"
"$ROOT/scripts/nsis-blocks.sh" "$work/blocks" "$ROOT/README.md" "$ROOT"/docs/*.md || exit 1

# The plug-in of each flavor and the include folder, as an author names them.
plugin_dirs=()
for flavor in "${flavors[@]}"; do
  plugin_dirs+=(-X"!addplugindir /$flavor \"$ROOT/dist/Plugins/$flavor\"")
done

compiled=0 illustrations=0 failed=0
for block in "$work"/blocks/*-[0-9][0-9][0-9][0-9].*.nsi; do
  name=$(basename "$block" .nsi)
  kind=${name##*.}
  if [ "$kind" = illustration ]; then
    echo "illustration, not compiled: ${name%.*}"
    illustrations=$((illustrations + 1))
    continue
  fi
  for flavor in "${flavors[@]}"; do
    dir=$work/$name/$flavor
    mkdir -p "$dir"
    case $kind in
      script)
        # The flavor is the one thing changed in a whole script.
        sed -E -e "s/^([[:space:]]*)Target[[:space:]].*/\1Target $flavor/" \
          -e '/^[[:space:]]*Unicode[[:space:]]/d' "$block" >"$dir/block.nsi"
        grep -qE '^[[:space:]]*Target[[:space:]]' "$dir/block.nsi" ||
          sed -i "1i Target $flavor" "$dir/block.nsi"
        ;;
      top-level|in-section)
        {
          echo "; wrapper of ${name%.*} ($kind)"
          echo "Target $flavor"
          echo '!include "tn_dll_sql_exec.nsh"'
          echo 'Name "nsis block"'
          echo 'OutFile "block.exe"'
          echo 'RequestExecutionLevel user'
          echo 'Page instfiles'
          if [ "$kind" = in-section ]; then
            echo 'Section "block"'
            echo "!include \"$block\""
            echo 'SectionEnd'
          else
            echo "!include \"$block\""
            grep -qE '^[[:space:]]*Section([[:space:]]|$)' "$block" || printf 'Section "block"\nSectionEnd\n'
          fi
        } >"$dir/block.nsi"
        ;;
    esac
    if (cd "$dir" && makensis -V2 -WX -NOCD "${plugin_dirs[@]}" -X"!addincludedir \"$ROOT/installer\"" \
        block.nsi >makensis.log 2>&1); then
      compiled=$((compiled + 1))
    else
      echo "FAIL ${name%.*} ($kind, $flavor): $(grep -iE 'error|warning|invalid|not' "$dir/makensis.log" | head -3 | tr '\n' ' ')"
      echo "  (log: $dir/makensis.log)"
      failed=$((failed + 1))
    fi
  done
done

echo "nsis blocks: $compiled compiled, $failed failed, $illustrations illustrations"
[ "$failed" -eq 0 ] && [ "$compiled" -gt 0 ]
