#!/usr/bin/env bash
# The rooms check must catch what it is there to catch: each case lays out a
# small src/ tree with one include and expects the check to pass or fail.
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-rooms.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tn-rooms.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# file, the line it holds, expected outcome (pass|fail)
while IFS='|' read -r file line expected; do
  [ -n "$file" ] || continue
  tree=$work/case
  rm -rf "$tree"
  mkdir -p "$tree"/{plugin,companion,update,db,toolkit/win32,toolkit/headless}
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" > "$tree/$file"
  if output=$("$check" "$tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $file with [$line]: expected $expected, got $got"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
plugin/exports.cpp|#include "update/loader.h"|pass
plugin/exports.cpp|#include "toolkit/toolkit.h"|pass
update/loader.cpp|#include "db/binding.h"|pass
update/loader.cpp|#include "update/registry.h"|pass
db/binding.cpp|#include "toolkit/toolkit.h"|pass
toolkit/win32/panel.cpp|#include <windows.h>|pass
toolkit/win32/panel.cpp|#include "toolkit/win32/private.h"|pass
toolkit/headless/panel.cpp|#include "toolkit/headless/headless.h"|pass
companion/commands.cpp|#include "update/loader.h"|pass
companion/main.cpp|#include "companion/commands.h"|pass
companion/commands.cpp|#include "plugin/exports.h"|fail
plugin/exports_update.cpp|#include "companion/commands.h"|fail
update/loader.cpp|#include "companion/commands.h"|fail
companion/commands.cpp|#include <windows.h>|fail
update/loader.cpp|#include "plugin/panel.h"|fail
update/loader.cpp|  #  include "plugin/nsis.h"|fail
db/login.cpp|#include "update/registry.h"|fail
db/login.cpp|#include "plugin/exports.h"|fail
toolkit/toolkit.h|#include "db/api.h"|fail
toolkit/win32/toolkit.cpp|#include "update/loader.h"|fail
plugin/panel_win32.cpp|#include <windows.h>|fail
update/load_frame.cpp|#include <Windows.h>|fail
db/binding.cpp|#include <winbase.h>|fail
toolkit/panel.cpp|#include <windows.h>|fail
toolkit/headless/toolkit.cpp|#include <windows.h>|fail
update/loader.cpp|#include "toolkit/headless/headless.h"|fail
plugin/nsis.cpp|#include "toolkit/win32/private.h"|fail
misc/extra.cpp|#include <string>|fail
CASES

[ "$failures" -eq 0 ] && echo "rooms check: every case as expected"
[ "$failures" -eq 0 ]
