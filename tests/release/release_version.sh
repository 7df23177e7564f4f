#!/usr/bin/env bash
# One version everywhere: the version of CMakeLists.txt's project() is the
# one of the release zip's name, of every flavor's plug-in (its version
# resource: the fixed file and product versions, the FileVersion and
# ProductVersion texts, a description that names the flavor), of the
# documentation's front page and of the newest entry of its list of changes.
#
#   tests/release/release_version.sh [WORK_DIR [ROOT]]
#
# ROOT (default: this repository) holds CMakeLists.txt, docs/ and dist/ after
# make dist.
set -uo pipefail
root=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
flavors=(x86-ansi x86-unicode amd64-unicode)
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )].*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project VERSION x.y.z in CMakeLists.txt"; exit 1; }

# The zip's name.
zips=$(cd "$root/dist" 2>/dev/null && ls tn_dll_sql_exec-*.zip 2>/dev/null)
[ "$zips" = "tn_dll_sql_exec-$version.zip" ] || bad "the release zip is not tn_dll_sql_exec-$version.zip: ${zips:-none}"

# The version resource of a PE file.  Its fixed part begins with the
# signature FEEF04BD; then come the structure's version and the file and
# product versions, two 32-bit words each, most significant first.  The texts
# are UTF-16 pairs of a key and its value.
fixed_versions() {  # dll -> "file a.b.c.d product a.b.c.d"
  local at words
  at=$(LC_ALL=C grep -obUaP '\xBD\x04\xEF\xFE' "$1" | head -1 | cut -d: -f1)
  [ -n "$at" ] || return 1
  read -r -a words < <(od -An -v -tu4 --endian=little -j $((at + 8)) -N 16 "$1")
  printf 'file %d.%d.%d.%d product %d.%d.%d.%d\n' \
    $((words[0] >> 16)) $((words[0] & 0xFFFF)) $((words[1] >> 16)) $((words[1] & 0xFFFF)) \
    $((words[2] >> 16)) $((words[2] & 0xFFFF)) $((words[3] >> 16)) $((words[3] & 0xFFFF))
}
version_text() {  # dll key -> the key's value
  strings -el -n 3 "$1" | awk -v key="$2" 'previous == key { print; exit } { previous = $0 }'
}

for flavor in "${flavors[@]}"; do
  dll=$root/dist/Plugins/$flavor/tn_dll_sql_exec.dll
  [ -e "$dll" ] || { bad "$dll missing (make dist)"; continue; }
  fixed=$(fixed_versions "$dll") || { bad "$flavor: the plug-in has no version resource"; continue; }
  [ "$fixed" = "file $version.0 product $version.0" ] || bad "$flavor: the plug-in's fixed versions are $fixed, not $version.0"
  for key in FileVersion ProductVersion; do
    got=$(version_text "$dll" "$key")
    [ "$got" = "$version" ] || bad "$flavor: the plug-in's $key is '${got}', not $version"
  done
  # The maker, as the documentation names it.
  company=$(version_text "$dll" CompanyName)
  [ "$company" = Tarvenix ] || bad "$flavor: the plug-in's CompanyName is '${company}', not Tarvenix"
  copyright=$(version_text "$dll" LegalCopyright)
  [[ $copyright == "Copyright (C) "[0-9][0-9][0-9][0-9]" Tarvenix" ]] ||
    bad "$flavor: the plug-in's LegalCopyright '${copyright}' is not 'Copyright (C) YEAR Tarvenix'"
  description=$(version_text "$dll" FileDescription)
  [[ $description == *"($flavor)" ]] || bad "$flavor: the plug-in's FileDescription '$description' does not name its flavor"
done

# The documentation.
grep -qF "This is version $version of the plug-in" "$root/docs/README.md" ||
  bad "docs/README.md does not say \"This is version $version of the plug-in\" ($(grep -o 'This is version [^ ]*' "$root/docs/README.md"))"
newest=$(sed -nE 's/^## ([0-9][0-9.]*)( .*)?$/\1/p' "$root/docs/CHANGES.md" 2>/dev/null | head -1)
[ "$newest" = "$version" ] || bad "docs/CHANGES.md's newest entry is '${newest}', not $version"
# Every entry carries its release date, newest first.
previous=
while IFS= read -r heading; do
  if [[ ! $heading =~ ^##\ [0-9]+\.[0-9]+\.[0-9]+\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
    bad "docs/CHANGES.md: '$heading' is not '## x.y.z (YYYY-MM-DD)'"
    continue
  fi
  date=${BASH_REMATCH[1]}
  date -d "$date" >/dev/null 2>&1 || bad "docs/CHANGES.md: '$heading' has no real date"
  [ -z "$previous" ] || [[ ! $date > $previous ]] || bad "docs/CHANGES.md: '$heading' is newer than the entry above it"
  previous=$date
done < <(grep -E '^## ' "$root/docs/CHANGES.md")

echo "version $version: $failures failures"
[ "$failures" -eq 0 ]
