# The wine prefixes of the demo, run-installer.sh and this tier heal
# themselves: a set-up that fails once is removed and made again, a
# half-made prefix left by an earlier run is made afresh, and a set-up that
# keeps failing says what failed, with the end of wine's log.  Nothing is
# deleted by hand.  Each prefix here is the flavor's width, in the case's
# own folder.

# A wine that fails its first FAILS runs the way a broken first run did: it
# leaves a prefix with a system.reg and nothing that works, and says what
# wine said then.
failing_wine() {  # fails
  cat >"$CASE_DIR/failing-wine" <<WRAPPER
#!/usr/bin/env bash
n=\$(cat "$CASE_DIR/runs" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$CASE_DIR/runs"
if [ "\$n" -lt $1 ]; then
  echo 'WINE REGISTRY Version 2' >"\$WINEPREFIX/system.reg"
  echo 'wine: could not load kernel32.dll, status c0000135' >&2
  exit 53
fi
exec "$WINE" "\$@"
WRAPPER
  chmod +x "$CASE_DIR/failing-wine"
  rm -f "$CASE_DIR/runs"
}

expect_made() {  # prefix
  [ -e "$1/.tn-prefix-made" ] || fail "no marker of a finished set-up in $1"
  [ -e "$1/drive_c/windows/system32/kernel32.dll" ] || fail "$1 lacks kernel32.dll"
  WINEPREFIX=$1 "$WINE" cmd /c echo works </dev/null 2>/dev/null | tr -d '\r' | grep -qx works ||
    fail "wine does not run a program in $1"
  WINEPREFIX=$1 tn_wine_stop
}

case_wine_prefix_heals_a_failed_set_up() {
  local prefix=$CASE_DIR/prefix
  # Fails once: healed by the second try of the same run.
  failing_wine 1
  TN_WINE=$CASE_DIR/failing-wine tn_prefix "$prefix" 1 2>"$CASE_DIR/notes.txt" ||
    fail "a set-up that failed once was not made again: $TN_WHY"
  expect_eq "wine runs" 2 "$(cat "$CASE_DIR/runs")"
  grep -q 'trying once more' "$CASE_DIR/notes.txt" || fail "the retry was not told: $(cat "$CASE_DIR/notes.txt")"
  expect_made "$prefix"

  # A prefix that an earlier run left half-made (its set-up never finished):
  # kept prefixes are reused only when made, so this one is made afresh.
  rm -f "$prefix/.tn-prefix-made" "$prefix/drive_c/windows/system32/kernel32.dll"
  tn_prefix "$prefix" 1 2>/dev/null || fail "a half-made prefix was not made afresh: $TN_WHY"
  expect_made "$prefix"

  # A made prefix is kept as it is.
  echo kept >"$prefix/kept.txt"
  tn_prefix "$prefix" 1 || fail "a made prefix was refused: $TN_WHY"
  [ -e "$prefix/kept.txt" ] || fail "a made prefix was made again"
  WINEPREFIX=$prefix tn_wine_stop
  # A whole prefix: kept only when the case fails, for a look.
  rm -rf "$prefix"
}

case_wine_prefix_that_keeps_failing_says_why() {
  local prefix=$CASE_DIR/prefix
  failing_wine 2
  if TN_WINE=$CASE_DIR/failing-wine tn_prefix "$prefix" 1 2>/dev/null; then
    fail "a set-up that failed twice was taken as made"
  fi
  echo "$TN_WHY" >"$CASE_DIR/why.txt"
  grep -q "wine could not set up the prefix $prefix" <<<"$TN_WHY" || fail "the message does not say what failed: $TN_WHY"
  grep -q 'status 53' <<<"$TN_WHY" || fail "the message does not give wine's status: $TN_WHY"
  grep -q 'could not load kernel32.dll' <<<"$TN_WHY" || fail "the message does not show the log's end: $TN_WHY"
  grep -q "remove $prefix" <<<"$TN_WHY" || fail "the message does not say what to remove: $TN_WHY"
  [ ! -e "$prefix" ] || fail "the half-made prefix was left behind"
  # The next run, with a wine that works again, makes it.
  tn_prefix "$prefix" 1 2>/dev/null || fail "the prefix was not made once wine worked: $TN_WHY"
  expect_made "$prefix"
  rm -rf "$prefix"
}

# The lanes of this tier, the demo and run-installer.sh run in copies of one
# prefix per width (tn_prefix_copy): what wine changes in a copy must never
# reach the prefix the others copy, while the libraries are shared, not
# copied.
case_wine_prefix_copy_leaves_the_shared_prefix_as_it_was() {
  local shared=$ROOT/out/wine/prefix-$WINEARCH copy=$CASE_DIR/copy before
  WINEPREFIX=$shared tn_prefix_made || fail "no shared prefix $shared"
  before=$(cd "$shared" && find . -type f ! -iname '*.dll' ! -iname '*.exe' -print0 | sort -z | xargs -0 md5sum)
  tn_prefix_copy "$shared" "$copy" || fail "$TN_WHY"
  WINEPREFIX=$copy "$WINE" reg add 'HKCU\Software\tn' /v copia /d sua /f </dev/null >"$CASE_DIR/reg.log" 2>&1 ||
    fail "reg add in the copy: $(tail -n 3 "$CASE_DIR/reg.log")"
  WINEPREFIX=$copy "$WINE" cmd /c 'echo x> C:\windows\tn-copia.txt' </dev/null >/dev/null 2>&1
  WINEPREFIX=$copy tn_wine_stop
  grep -q '"copia"="sua"' "$copy/user.reg" || fail "the copy's registry lacks what was written in it"
  expect_eq "the shared prefix's files but the libraries" "$before" \
    "$(cd "$shared" && find . -type f ! -iname '*.dll' ! -iname '*.exe' -print0 | sort -z | xargs -0 md5sum)"
  expect_eq "kernel32.dll shared, not copied" "$(stat -c %i "$shared/drive_c/windows/system32/kernel32.dll")" \
    "$(stat -c %i "$copy/drive_c/windows/system32/kernel32.dll")"
  rm -rf "$copy"
}
