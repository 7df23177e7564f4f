#!/usr/bin/env bash
# What the plug-in weighs in each flavor: the DLL's size, and what it adds to
# an installer compressed as installers usually are (SetCompressor /SOLID
# lzma): a small installer is built twice, without and with one call of the
# plug-in, and the difference printed.  NSIS's own System.dll and
# nsDialogs.dll are measured the same way, for scale.
#
#   scripts/size-report.sh [BUILD_DIR]      (default build; make size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
flavors=(x86-ansi x86-unicode amd64-unicode)
work=$(mktemp -d "${TMPDIR:-/tmp}/tn-size.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The size of the installer for FLAVOR whose one section runs CALL.
installer_size() {  # flavor, plug-in folder, call
  local dir
  dir=$(mktemp -d "$work/nsi.XXXXXX")
  cat >"$dir/size.nsi" <<NSI
Target $1
SetCompressor /SOLID lzma
!addplugindir /$1 "$2"
Name "size"
OutFile "size.exe"
RequestExecutionLevel user
Page instfiles
Section
  DetailPrint "size"
  $3
SectionEnd
NSI
  (cd "$dir" && makensis -V1 -WX size.nsi) || { echo "size-report: makensis failed for $1" >&2; return 1; }
  stat -c %s "$dir/size.exe"
}

printf '%-14s %12s %18s %18s %18s\n' flavor "DLL bytes" "LZMA solid growth" "System.dll growth" "nsDialogs growth"
for flavor in "${flavors[@]}"; do
  dll=$build/$flavor/tn_dll_sql_exec.dll
  [ -e "$dll" ] || { echo "size-report: $dll missing (make flavors)" >&2; exit 1; }
  plugins=$work/plugins/$flavor
  mkdir -p "$plugins"
  cp "$dll" "$plugins/"
  base=$(installer_size "$flavor" "$plugins" "")
  ours=$(installer_size "$flavor" "$plugins" "tn_dll_sql_exec::exec_sql_into")
  system=$(installer_size "$flavor" "$plugins" "System::Call 'kernel32::GetTickCount()i.r0'")
  dialogs=$(installer_size "$flavor" "$plugins" "nsDialogs::Create 1018")
  printf '%-14s %12d %18d %18d %18d\n' "$flavor" "$(stat -c %s "$dll")" $((ours - base)) $((system - base)) \
    $((dialogs - base))
done
