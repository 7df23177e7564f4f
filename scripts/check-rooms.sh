#!/usr/bin/env bash
# Keeps the rooms of src/ leaning one way:
#   plugin/ -> update/ -> db/ -> toolkit/
#   companion/ -> update/   (beside plugin/: neither includes the other)
# A file may include headers of its own room and of the rooms below it, never
# of a room above or of the room beside it.  Only toolkit/win32/ sees Windows headers, and only the
# platform folders of toolkit/ see their own private headers.
#
#   scripts/check-rooms.sh [SRC_DIR]     (default: the src/ beside this script)
#
# Prints every offending line as file:line: reason, and fails when there is one.
set -uo pipefail
src=${1:-$(dirname "$0")/../src}
cd "$src" || { echo "check-rooms: no folder $src"; exit 2; }

rank() {
  case $1 in
    plugin|companion) echo 3 ;; update) echo 2 ;; db) echo 1 ;; toolkit) echo 0 ;; *) echo -1 ;;
  esac
}

faults=0
fault() { echo "$1: $2"; faults=$((faults + 1)); }

while IFS= read -r -d '' file; do
  file=${file#./}
  room=${file%%/*}
  [ "$room" = "$file" ] && continue  # the export table and other top-level files
  own=$(rank "$room")
  if [ "$own" -lt 0 ]; then
    fault "$file" "folder $room is not a room (plugin, companion, update, db, toolkit)"
    continue
  fi
  platform=
  case $file in toolkit/win32/*) platform=win32 ;; toolkit/headless/*) platform=headless ;; esac
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
    delimiter=${BASH_REMATCH[1]}
    header=${BASH_REMATCH[2]}
    lower=${header,,}
    if [[ $lower =~ ^(windows|win[a-z0-9]*|commctrl|shellapi|shlobj|objbase)\.h$ ]] && [ "$platform" != win32 ]; then
      fault "$file:$n" "$header outside toolkit/win32"
    fi
    [ "$delimiter" = '"' ] || continue
    target=${header%%/*}
    [ "$target" = "$header" ] && continue
    target_rank=$(rank "$target")
    if [ "$target_rank" -gt "$own" ]; then
      fault "$file:$n" "$room/ includes $header from the room above it"
    elif [ "$target_rank" -eq "$own" ] && [ "$target" != "$room" ]; then
      fault "$file:$n" "$room/ includes $header from the room beside it"
    fi
    case $header in
      toolkit/win32/*) [ "$platform" = win32 ] || fault "$file:$n" "$header is private to toolkit/win32" ;;
      toolkit/headless/*) [ "$platform" = headless ] || fault "$file:$n" "$header is private to toolkit/headless" ;;
    esac
  done < "$file"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "check-rooms: $faults include(s) against the rooms' order"
  exit 1
fi
echo "check-rooms: every include leans down"
