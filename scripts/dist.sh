#!/usr/bin/env bash
# Lays the built plug-in and stand-ins out as NSIS and a practice expect them,
# and the release an installer author unpacks over the NSIS folder:
#
#   dist/Plugins/<flavor>/             the plug-in, for this repository's scripts
#   dist/standin/                      the practice stand-ins (never released)
#   dist/release/                      Plugins/<flavor>/, Include/, Docs/tn_dll_sql_exec/,
#                                      Examples/tn_dll_sql_exec/
#   dist/tn_dll_sql_exec-<version>.zip the same, and its .sha256
#
# The version is the one of CMakeLists.txt's project().
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
for flavor in x86-ansi x86-unicode amd64-unicode; do
  mkdir -p "dist/Plugins/$flavor"
  cp "build/$flavor/tn_dll_sql_exec.dll" "dist/Plugins/$flavor/"
done
# The practice stand-ins: Windows libraries from one build of each width, the
# Linux ones from the native build, the database objects as SQL files.
copy_standin() {  # build dir, target dir, files...
  local from=$1 to=$2; shift 2
  mkdir -p "$to"
  for f in "$@"; do [ -e "$from/$f" ] && cp "$from/$f" "$to/"; done
  return 0
}
copy_standin build/x86-ansi/standin dist/standin/x86 vorovuro.dll velt32w0.dll
copy_standin build/amd64-unicode/standin dist/standin/amd64 vorovuro.dll velt32w0.dll
copy_standin build/native/standin dist/standin/linux libvorovuro.so libvelt32w0.so practice_sqlite.so
# The same functions for the i386 SQLite driver behind 32-bit wine.
[ -e build/linux-i386/practice_sqlite.so ] &&
  copy_standin build/linux-i386 dist/standin/linux-i386 practice_sqlite.so
if [ -d standin/sql ]; then
  mkdir -p dist/standin/sql
  cp standin/sql/*.sql dist/standin/sql/
fi

# ---- the release -----------------------------------------------------------
version=$(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9][0-9.]*).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no project VERSION in CMakeLists.txt" >&2; exit 1; }
release=dist/release
docs=$release/Docs/tn_dll_sql_exec
examples=$release/Examples/tn_dll_sql_exec
for flavor in x86-ansi x86-unicode amd64-unicode; do
  mkdir -p "$release/Plugins/$flavor"
  cp "build/$flavor/tn_dll_sql_exec.dll" "$release/Plugins/$flavor/"
done
mkdir -p "$release/Include" "$docs/docs" "$examples"
cp installer/tn_sql_exec.nsh "$release/Include/"
# The documentation keeps its own layout, so links between its pages and to
# its images hold; links into installer/ point at the Include and Examples
# folders of the release instead.
cp README.md "$docs/"
cp docs/*.md "$docs/docs/"
cp -r docs/images "$docs/docs/"
sed -i -E 's#\]\(installer/tn_sql_exec\.nsh\)#](../../Include/tn_sql_exec.nsh)#g;
           s#\]\(installer/([^)]*)\)#](../../Examples/tn_dll_sql_exec/\1)#g' "$docs/README.md"
sed -i -E 's#\]\(\.\./installer/tn_sql_exec\.nsh\)#](../../../Include/tn_sql_exec.nsh)#g;
           s#\]\(\.\./installer/([^)]*)\)#](../../../Examples/tn_dll_sql_exec/\1)#g' "$docs"/docs/*.md
# The example installers with the scripts they run, and the README's example
# as the file it names itself.
cp installer/*.nsi installer/*.sql "$examples/"
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
scripts/nsis-blocks.sh "$blocks" README.md
for named in "$blocks"/*; do
  case $named in *-[0-9][0-9][0-9][0-9].*.nsi) ;; *) cp "$named" "$examples/" ;; esac
done
zip=tn_dll_sql_exec-$version.zip
rm -f "dist/$zip" "dist/$zip.sha256"
(cd "$release" && TZ=UTC zip -q -X -r "../$zip" Plugins Include Docs Examples)
(cd dist && sha256sum "$zip" >"$zip.sha256")
echo "dist: $(find dist -type f | wc -l) files, release $version: dist/$zip"
