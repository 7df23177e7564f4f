#!/usr/bin/env bash
# The release checks catch what they are there to catch: each case gives a
# check a copy of what it reads with one fault put in, and expects it to
# fail; the copy left whole must pass.  Needs make dist (the version check
# reads the built plug-ins).
#
#   tests/release/release_checks_catch.sh [WORK_DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
here=$ROOT/tests/release
work=${1:-$ROOT/out/release/checks-catch}
rm -rf "$work" && mkdir -p "$work"
failures=0

expect() {  # pass|fail, what, command...
  local expected=$1 what=$2 got output
  shift 2
  if output=$("$@" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" = "$expected" ]; then
    echo "ok: $what ($got)"
  else
    echo "FAILED: $what: expected the check to $expected, it did $got"
    sed 's/^/  | /' <<<"$output" | tail -5
    failures=$((failures + 1))
  fi
}

# A copy of the repository's files that the checks read.
copy() {  # name -> the copy's root
  local to=$work/$1
  mkdir -p "$to/docs" "$to/src" "$to/dist"
  cp "$ROOT/CMakeLists.txt" "$ROOT/README.md" "$to/"
  cp "$ROOT"/docs/*.md "$to/docs/"
  cp "$ROOT/src/tn_dll_sql_exec.def" "$to/src/"
  cp -r "$ROOT/dist/Plugins" "$ROOT"/dist/*.zip "$to/dist/" 2>/dev/null
  echo "$to"
}

# ---- a section of the reference missing, or one that names no export -------------
r=$(copy reference)
expect pass "the reference as written" "$here/doc_reference.sh" "$work" "$r/src/tn_dll_sql_exec.def" "$r/docs/reference.md"
awk '/^## `exec_sql_file_ter`/ { skip = 1; next } /^## / { skip = 0 } !skip' "$ROOT/docs/reference.md" >"$r/docs/reference.md"
expect fail "a section left out" "$here/doc_reference.sh" "$work" "$r/src/tn_dll_sql_exec.def" "$r/docs/reference.md"
sed 's/^## `exec_sql_file_ter`$/## `exec_sql_file_tre`/' "$ROOT/docs/reference.md" >"$r/docs/reference.md"
expect fail "a section that names no export" "$here/doc_reference.sh" "$work" "$r/src/tn_dll_sql_exec.def" "$r/docs/reference.md"
grep -v '^| \[exec_sql_into\]' "$ROOT/docs/reference.md" >"$r/docs/reference.md"
expect fail "an export without its row of what the examples give" "$here/doc_reference.sh" "$work" \
  "$r/src/tn_dll_sql_exec.def" "$r/docs/reference.md"
cp "$ROOT/docs/reference.md" "$r/docs/reference.md"
printf '    exec_nuova\n' >>"$r/src/tn_dll_sql_exec.def"
expect fail "an export without a section" "$here/doc_reference.sh" "$work" "$r/src/tn_dll_sql_exec.def" "$r/docs/reference.md"

# ---- a message of the documentation that differs from the plug-in's --------------
m=$(copy messages)
expect pass "the messages as written" "$here/doc_messages.sh" "$work/messages-check" "$m"
sed -i 's/non viene caricato; aggiornare prima il programma Tarvenix/non viene caricato; aggiornare il programma Tarvenix/' \
  "$m/docs/messages.md"
expect fail "a message changed in messages.md" "$here/doc_messages.sh" "$work/messages-check" "$m"

# ---- a version that disagrees ---------------------------------------------------------
v=$(copy version)
expect pass "the versions as built" "$here/release_version.sh" "$work" "$v"
version=$(sed -nE 's/^project\(tn_dll_sql_exec VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")
sed -i "s/^## $version /## 9.9.9 /" "$v/docs/CHANGES.md"
expect fail "CHANGES.md's newest entry" "$here/release_version.sh" "$work" "$v"
cp "$ROOT/docs/CHANGES.md" "$v/docs/"
sed -i "s/^## $version (.*)\$/## $version/" "$v/docs/CHANGES.md"
expect fail "a CHANGES.md entry without its date" "$here/release_version.sh" "$work" "$v"
cp "$ROOT/docs/CHANGES.md" "$v/docs/"
sed -i "s/This is version $version of the plug-in/This is version 9.9.9 of the plug-in/" "$v/docs/README.md"
expect fail "the front page's version" "$here/release_version.sh" "$work" "$v"
cp "$ROOT/docs/README.md" "$v/docs/"
# Another version in the build: plug-ins and zip of the old one.
sed -i "s/^project(tn_dll_sql_exec VERSION $version/project(tn_dll_sql_exec VERSION 9.9.9/" "$v/CMakeLists.txt"
sed -i "s/^## $version /## 9.9.9 /" "$v/docs/CHANGES.md"
sed -i "s/This is version $version of the plug-in/This is version 9.9.9 of the plug-in/" "$v/docs/README.md"
mv "$v/dist/tn_dll_sql_exec-$version.zip" "$v/dist/tn_dll_sql_exec-9.9.9.zip"
expect fail "plug-ins built with another version" "$here/release_version.sh" "$work" "$v"

# ---- a console companion missing from the zip ----------------------------------
# The build, the pages and the examples as they are; the zip (and its
# checksum, which would catch it alone) without one flavor's tn_sql_exec.exe.
z=$work/zip
mkdir -p "$z/dist"
for part in CMakeLists.txt build docs installer standin; do ln -s "$ROOT/$part" "$z/$part"; done
zip_name=tn_dll_sql_exec-$version.zip
cp "$ROOT/dist/$zip_name" "$ROOT/dist/$zip_name.sha256" "$z/dist/"
expect pass "the zip as built" "$here/release_layout.sh" "$work/zip-layout" "$z"
zip -q -d "$z/dist/$zip_name" Tools/amd64-unicode/tn_sql_exec.exe
(cd "$z/dist" && sha256sum "$zip_name" >"$zip_name.sha256")
expect fail "a zip without Tools/amd64-unicode/tn_sql_exec.exe" "$here/release_layout.sh" "$work/zip-layout" "$z"

echo "release checks catch: $failures failures"
[ "$failures" -eq 0 ]
