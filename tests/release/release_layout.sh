#!/usr/bin/env bash
# The release zip of make dist, as an installer author receives it: its
# checksum holds, it carries exactly the plug-in per flavor, the include file,
# the documentation and the examples (no practice stand-in, no test helper),
# every relative link of its documentation leads to a file of the release,
# and, unpacked over a copy of this machine's NSIS folder, every example
# compiles in the three flavors with no option beyond the flavor.
#
#   tests/release/release_layout.sh [WORK_DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$ROOT/out/release/layout}
flavors=(x86-ansi x86-unicode amd64-unicode)
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9][0-9.]*).*/\1/p' "$ROOT/CMakeLists.txt")
zip=$ROOT/dist/tn_dll_sql_exec-$version.zip
[ -n "$version" ] || { echo "FAIL: no project VERSION in CMakeLists.txt"; exit 1; }
[ -e "$zip" ] || { echo "FAIL: $zip missing (make dist)"; exit 1; }
(cd "$ROOT/dist" && sha256sum --quiet -c "$(basename "$zip").sha256") || bad "the checksum file does not match the zip"

# A copy of the NSIS folder (Debian lays it out under /usr/share/nsis), the
# release unpacked over it as over C:\Program Files (x86)\NSIS.
nsis_home=$(makensis -HDRINFO 2>/dev/null | tr ',' '\n' | sed -n 's/^NSISDIR=//p')
[ -d "$nsis_home/Stubs" ] || { echo "FAIL: no NSIS folder found (makensis -HDRINFO says '$nsis_home')"; exit 1; }
rm -rf "$work" && mkdir -p "$work/unzipped"
cp -r "$nsis_home" "$work/nsis"
unzip -q "$zip" -d "$work/unzipped" || { echo "FAIL: the zip does not unpack"; exit 1; }
unzip -q -o "$zip" -d "$work/nsis" || { echo "FAIL: the zip does not unpack over NSIS"; exit 1; }

# ---- what the zip holds ---------------------------------------------------------
listing=$(cd "$work/unzipped" && find . -type f | sed 's#^\./##' | sort)
for flavor in "${flavors[@]}"; do
  expected=Plugins/$flavor/tn_dll_sql_exec.dll
  grep -qxF "$expected" <<<"$listing" || bad "no $expected"
  cmp -s "$work/unzipped/$expected" "$ROOT/build/$flavor/tn_dll_sql_exec.dll" ||
    bad "$expected is not the plug-in built for $flavor"
done
[ "$(grep -c '^Plugins/' <<<"$listing")" -eq 3 ] || bad "Plugins holds more than the plug-in: $(grep '^Plugins/' <<<"$listing" | tr '\n' ' ')"
cmp -s "$work/unzipped/Include/tn_sql_exec.nsh" "$ROOT/installer/tn_sql_exec.nsh" || bad "Include/tn_sql_exec.nsh differs from installer/"
for doc in README.md "${ROOT}"/docs/*.md "${ROOT}"/docs/images/*; do
  rel=${doc#"$ROOT"/}
  grep -qxF "Docs/tn_dll_sql_exec/$rel" <<<"$listing" || bad "no Docs/tn_dll_sql_exec/$rel"
done
for example in "$ROOT"/installer/*.nsi "$ROOT"/installer/*.sql; do
  grep -qxF "Examples/tn_dll_sql_exec/$(basename "$example")" <<<"$listing" || bad "no example $(basename "$example")"
done
grep -qxF Examples/tn_dll_sql_exec/aggiornamento.nsi <<<"$listing" || bad "the README's example is not among the examples"
stray=$(grep -vE '^(Plugins/[^/]+/tn_dll_sql_exec\.dll|Include/tn_sql_exec\.nsh|Docs/tn_dll_sql_exec/.*\.(md|png)|Examples/tn_dll_sql_exec/[^/]+\.(nsi|sql))$' <<<"$listing")
[ -z "$stray" ] || bad "files that do not belong in a release: $(echo $stray)"
grep -iE 'vorovuro|velt32w0|probe|practice_sqlite|standin' <<<"$listing" && bad "a stand-in or test helper is in the release"

# ---- links of the documentation ------------------------------------------------
# Every relative link target (before any #anchor) exists in the release.
while IFS= read -r md; do
  dir=$(dirname "$md")
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    [ -e "$dir/$target" ] || bad "${md#"$work/unzipped/"} links to $target, which the release lacks"
  done < <(grep -oE '\]\([^)[:space:]]+\)' "$md" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:')
done < <(find "$work/unzipped/Docs" -name '*.md')

# ---- every example compiles from the unpacked release --------------------------
examples=("$work"/nsis/Examples/tn_dll_sql_exec/*.nsi)
[ -e "${examples[0]}" ] || bad "no examples to compile"
for example in "${examples[@]}"; do
  for flavor in "${flavors[@]}"; do
    out=$work/compiled/$flavor/$(basename "$example" .nsi)
    mkdir -p "$out"
    # The examples that choose their flavor read TARGET; the README's example
    # names amd64-unicode, and its Target line is set to each flavor here.
    sed -E "s/^([[:space:]]*)Target[[:space:]]+amd64-unicode[[:space:]]*$/\1Target $flavor/" "$example" >"$out/$(basename "$example")"
    if ! (cd "$out" && NSISDIR=$work/nsis makensis -V4 -WX -DTARGET="$flavor" -DOUT_FILE=example.exe \
          "$(basename "$example")" >makensis.log 2>&1); then
      bad "$(basename "$example") ($flavor): $(grep -iE 'error|warning' "$out/makensis.log" | head -3 | tr '\n' ' ')"
      continue
    fi
    # The plug-in came from the release's folder of that flavor (NSIS's own
    # folder has none), whole.
    size=$(stat -c %s "$work/nsis/Plugins/$flavor/tn_dll_sql_exec.dll")
    grep -qF "Processing default plugins: \"$work/nsis/Plugins/$flavor/*.dll\"" "$out/makensis.log" &&
      grep -qE "^File: \"tn_dll_sql_exec\.dll\".*/$size bytes" "$out/makensis.log" ||
      bad "$(basename "$example") ($flavor) did not take the plug-in from the release's Plugins/$flavor"
  done
done

echo "release $version: $(wc -l <<<"$listing") files, $failures failures"
[ "$failures" -eq 0 ]
