#!/usr/bin/env bash
# Lays the built plug-in and stand-ins out as NSIS and a practice expect them,
# and the release an installer author unpacks over the NSIS folder:
#
#   dist/Plugins/<flavor>/             the plug-in, for this repository's scripts
#   dist/Tools/<flavor>/               tn_sql_exec.exe, the console companion
#   dist/standin/                      the practice stand-ins (never released)
#   dist/release/                      readme.txt, Plugins/<flavor>/, Tools/<flavor>/, Include/, Docs/tn_dll_sql_exec/,
#                                      Examples/tn_dll_sql_exec/ (with dati/)
#   dist/tn_dll_sql_exec-<version>.zip the same, and its .sha256
#
# The version is the one of CMakeLists.txt's project().
#
#   scripts/dist.sh FLAVOR   only what the demo of that flavor needs: its
#                            plug-in and the stand-ins of its width, beside
#                            what dist/ already holds; no release
set -euo pipefail
cd "$(dirname "$0")/.."
only=${1:-}
if [ -n "$only" ]; then
  flavors=$only
else
  flavors="x86-ansi x86-unicode amd64-unicode"
  rm -rf dist
fi
for flavor in $flavors; do
  rm -rf "dist/Plugins/$flavor" "dist/Tools/$flavor"
  mkdir -p "dist/Plugins/$flavor" "dist/Tools/$flavor"
  cp "build/$flavor/tn_dll_sql_exec.dll" "dist/Plugins/$flavor/"
  cp "build/$flavor/tn_sql_exec.exe" "dist/Tools/$flavor/"
done
# The practice stand-ins: Windows libraries from one build of each width, the
# Linux ones from the native build, the database objects as SQL files.
copy_standin() {  # build dir, target dir, files...
  local from=$1 to=$2; shift 2
  mkdir -p "$to"
  for f in "$@"; do [ -e "$from/$f" ] && cp "$from/$f" "$to/"; done
  return 0
}
case $flavors in *x86-ansi*) copy_standin build/x86-ansi/standin dist/standin/x86 vorovuro.dll velt32w0.dll ;; esac
case $flavors in x86-unicode) copy_standin build/x86-unicode/standin dist/standin/x86 vorovuro.dll velt32w0.dll ;; esac
case $flavors in *amd64-unicode*) copy_standin build/amd64-unicode/standin dist/standin/amd64 vorovuro.dll velt32w0.dll ;; esac
copy_standin build/native/standin dist/standin/linux libvorovuro.so libvelt32w0.so practice_sqlite.so
# The same functions for the i386 SQLite driver behind 32-bit wine.
[ -e build/linux-i386/practice_sqlite.so ] &&
  copy_standin build/linux-i386 dist/standin/linux-i386 practice_sqlite.so
if [ -d standin/sql ]; then
  mkdir -p dist/standin/sql
  cp standin/sql/*.sql dist/standin/sql/
fi

if [ -n "$only" ]; then
  echo "dist: $only and the stand-ins it needs (no release)"
  exit 0
fi

# ---- the release -----------------------------------------------------------
version=$(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9][0-9.]*).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no project VERSION in CMakeLists.txt" >&2; exit 1; }
release=dist/release
docs=$release/Docs/tn_dll_sql_exec
examples=$release/Examples/tn_dll_sql_exec
for flavor in x86-ansi x86-unicode amd64-unicode; do
  mkdir -p "$release/Plugins/$flavor" "$release/Tools/$flavor"
  cp "build/$flavor/tn_dll_sql_exec.dll" "$release/Plugins/$flavor/"
  # The console companion of the same flavor: a 32-bit one for 32-bit
  # practice libraries, a 64-bit one for 64-bit ones.
  cp "build/$flavor/tn_sql_exec.exe" "$release/Tools/$flavor/"
done
mkdir -p "$release/Include" "$docs" "$examples/dati"
cp installer/tn_dll_sql_exec.nsh installer/tn_sql_exec.nsh "$release/Include/"
# The first file an author opens, at the zip's root: plain text with Windows
# line ends, so that Notepad shows its lines.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' docs/readme.txt >"$release/readme.txt"
# The documentation is the installer author's: the pages of docs/, its
# README.md the front page, with their images; the maintainers' pages
# (architecture.md, maintaining.md) stay in the repository.
for page in docs/*.md; do
  case $(basename "$page") in architecture.md | maintaining.md) ;; *) cp "$page" "$docs/" ;; esac
done
cp -r docs/images "$docs/"
# The example installers with what they need beside them: the scripts they
# run (aggiornamento.sql is the sample update script), the sample update data
# files in dati/, and the front page's installer as the file it names itself.
cp installer/*.nsi installer/*.sql "$examples/"
cp installer/sample.sql "$examples/aggiornamento.sql"
cp standin/data/*.txt "$examples/dati/"
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
scripts/nsis-blocks.sh "$blocks" docs/README.md
for named in "$blocks"/*; do
  case $named in *-[0-9][0-9][0-9][0-9].*.nsi) ;; *) cp "$named" "$examples/" ;; esac
done
zip=tn_dll_sql_exec-$version.zip
rm -f "dist/$zip" "dist/$zip.sha256"
(cd "$release" && TZ=UTC zip -q -X -r "../$zip" readme.txt Plugins Tools Include Docs Examples)
(cd dist && sha256sum "$zip" >"$zip.sha256")
echo "dist: $(find dist -type f | wc -l) files, release $version: dist/$zip"
