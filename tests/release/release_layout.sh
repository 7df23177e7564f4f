#!/usr/bin/env bash
# The release zip of make dist, as an installer author receives it: its
# checksum holds, it carries exactly the plug-in and the console companion
# tn_sql_exec.exe per flavor, the include file,
# the author's documentation and the examples with what they run beside them
# (no practice stand-in, no test helper, no maintainers' page), every relative
# link of its documentation leads to a file of the release, neither its pages
# nor its examples speak of this repository's files or make targets, and,
# unpacked over a copy of this machine's NSIS folder, every example compiles
# in the three flavors with no option beyond -DTARGET=.
#
#   tests/release/release_layout.sh [WORK_DIR [ROOT]]
#
# ROOT: the repository whose build and zip are checked (default this one;
# release_checks_catch.sh gives a copy with a fault put in).
set -uo pipefail
ROOT=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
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
# Each flavor's plug-in and companion program, as its build made them.
for flavor in "${flavors[@]}"; do
  for built in "Plugins tn_dll_sql_exec.dll plug-in" "Tools tn_sql_exec.exe companion"; do
    read -r folder file what <<<"$built"
    expected=$folder/$flavor/$file
    grep -qxF "$expected" <<<"$listing" || bad "no $expected"
    cmp -s "$work/unzipped/$expected" "$ROOT/build/$flavor/$file" || bad "$expected is not the $what built for $flavor"
  done
done
grep -qxF "Docs/tn_dll_sql_exec/tn_sql_exec.md" <<<"$listing" || bad "no Docs/tn_dll_sql_exec/tn_sql_exec.md, the companion's page"
[ "$(grep -c '^Plugins/' <<<"$listing")" -eq 3 ] || bad "Plugins holds more than the plug-in: $(grep '^Plugins/' <<<"$listing" | tr '\n' ' ')"
for include in tn_dll_sql_exec.nsh tn_sql_exec.nsh; do
  cmp -s "$work/unzipped/Include/$include" "$ROOT/installer/$include" || bad "Include/$include differs from installer/"
done
# The former name of the include file is the new one, included.
grep -qxF '!include "tn_dll_sql_exec.nsh"' "$work/unzipped/Include/tn_sql_exec.nsh" ||
  bad "Include/tn_sql_exec.nsh does not include tn_dll_sql_exec.nsh"
# readme.txt at the root: the version, every line ended CR LF (Notepad), and
# the folders it names are in the zip.
readme=$work/unzipped/readme.txt
if [ ! -e "$readme" ]; then
  bad "no readme.txt at the zip's root"
else
  grep -qF "tn_dll_sql_exec $version"$'\r' "$readme" || bad "readme.txt does not name version $version"
  [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || bad "readme.txt has lines without CR LF"
  grep -q '@' "$readme" && bad "readme.txt keeps a placeholder: $(grep '@' "$readme")"
  while IFS= read -r named; do
    [ -e "$work/unzipped/${named//\\//}" ] || bad "readme.txt names $named, which the zip lacks"
  done < <(grep -oE '(Docs|Examples)\\[A-Za-z_\\.]+' "$readme" | sed 's/\\$//')
fi
for doc in "$ROOT"/docs/*.md "$ROOT"/docs/images/*; do
  rel=${doc#"$ROOT"/docs/}
  case $rel in
    architecture.md | maintaining.md)
      grep -qxF "Docs/tn_dll_sql_exec/$rel" <<<"$listing" && bad "the maintainers' page $rel is in the release" ;;
    *) grep -qxF "Docs/tn_dll_sql_exec/$rel" <<<"$listing" || bad "no Docs/tn_dll_sql_exec/$rel" ;;
  esac
done
for example in "$ROOT"/installer/*.nsi "$ROOT"/installer/*.sql "$ROOT"/standin/data/*.txt; do
  rel=$(basename "$example")
  [[ $example == */standin/data/* ]] && rel=dati/$rel
  grep -qxF "Examples/tn_dll_sql_exec/$rel" <<<"$listing" || bad "no example file $rel"
done
for named in aggiornamento.nsi aggiornamento.sql; do
  grep -qxF "Examples/tn_dll_sql_exec/$named" <<<"$listing" || bad "the front page's example needs $named among the examples"
done
stray=$(grep -vE '^(readme\.txt|Plugins/[^/]+/tn_dll_sql_exec\.dll|Tools/[^/]+/tn_sql_exec\.exe|Include/tn_(dll_)?sql_exec\.nsh|Docs/tn_dll_sql_exec/.*\.(md|png)|Examples/tn_dll_sql_exec/([^/]+\.(nsi|sql)|dati/[^/]+\.txt))$' <<<"$listing")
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

# ---- written for authors ----------------------------------------------------------
# The pages and the examples' comments name no file of this repository, no
# make target and no maintainers' page: an author has none of them.
repository_words='(^|[^A-Za-z0-9_.-])(src|tests|standin|scripts|dist|build|out|bench|cmake|installer)/|CMakeLists|\bmake +(test|demo|dist|bench|size|sample|native|run-installer|deps|clean)\b|architecture\.md|maintaining\.md'
while IFS= read -r file; do
  while IFS= read -r hit; do
    bad "${file#"$work/unzipped/"} speaks of the repository: $hit"
  done < <(grep -nE "$repository_words" "$file")
done < <(find "$work/unzipped/Docs" "$work/unzipped/Examples" "$work/unzipped/Include" "$work/unzipped/readme.txt" \
  -name '*.md' -o -name '*.nsi' -o -name '*.nsh' -o -name readme.txt)
# Every example takes its flavor from TARGET; none fixes its Target.
for example in "$work"/unzipped/Examples/tn_dll_sql_exec/*.nsi; do
  targets=$(grep -E '^[[:space:]]*Target[[:space:]]' "$example")
  [ "$(tr -d '[:space:]' <<<"$targets")" = 'Target${TARGET}' ] ||
    bad "$(basename "$example") does not take its Target from -DTARGET= ($(echo $targets))"
done

# ---- every example compiles from the unpacked release --------------------------
examples=("$work"/nsis/Examples/tn_dll_sql_exec/*.nsi)
[ -e "${examples[0]}" ] || bad "no examples to compile"
for example in "${examples[@]}"; do
  for flavor in "${flavors[@]}"; do
    out=$work/compiled/$flavor/$(basename "$example" .nsi)
    mkdir -p "$out"
    cp "$example" "$out/"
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
