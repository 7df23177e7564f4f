# Wine sessions for the windows tier, the demo and run-installer.sh: which
# wine runs which flavor, a private X display, a fresh prefix, and the few
# moves a person makes on a window (find it, focus it, type, wait for it to
# go), each waiting for what it expects rather than for a fixed time.
#
# Source it with ROOT set to the repository.  Functions return non-zero and
# leave the reason in TN_WHY when what they waited for did not come.  They
# hold under `set -e`, in a trap too: a cleanup never stops half-way.

TN_WINE_DIR=/usr/lib/wine
TN_WINESERVER=$TN_WINE_DIR/wineserver
TN_WHY=

# Sets, for FLAVOR: TN_WINE (the wine that runs its installers), WINEARCH,
# TN_PLUGINS (its plug-in folder), TN_STANDIN (its practice libraries) and
# TN_PRACTICE_EXTENSION (the practice's SQLite functions for the SQLite
# driver, which runs on the Linux side of wine with the wine's own width).
tn_wine_flavor() {  # flavor
  case $1 in
    amd64-unicode)
      TN_WINE=$TN_WINE_DIR/wine64 WINEARCH=win64
      TN_STANDIN=$ROOT/dist/standin/amd64 TN_EXTENSION_DIR=$ROOT/dist/standin/linux ;;
    x86-ansi | x86-unicode)
      TN_WINE=$TN_WINE_DIR/wine WINEARCH=win32
      TN_STANDIN=$ROOT/dist/standin/x86 TN_EXTENSION_DIR=$ROOT/dist/standin/linux-i386 ;;
    *) TN_WHY="unknown flavor '$1' (x86-ansi, x86-unicode or amd64-unicode)"; return 1 ;;
  esac
  TN_FLAVOR=$1 TN_PLUGINS=$ROOT/dist/Plugins/$1
  export WINEARCH WINEDEBUG=${WINEDEBUG:--all}
  if [ -e "$TN_EXTENSION_DIR/practice_sqlite.so" ]; then
    export TN_PRACTICE_EXTENSION=$TN_EXTENSION_DIR/practice_sqlite.so
  else
    unset TN_PRACTICE_EXTENSION
  fi
  return 0
}

# Wine keeps its servers' sockets in folders of $TMPDIR, which outlive the
# servers.  A script that runs wine gives it a folder of its own there, and
# removes it when it ends (tn_tmp_end), after the servers.  Every wine of
# the script must see the same TMPDIR, or it would not find its prefix's
# server: call this before the first.
tn_tmp_start() {
  TN_RUN_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tn-wine.XXXXXX") || { TN_WHY="no folder in ${TMPDIR:-/tmp}"; return 1; }
  export TMPDIR=$TN_RUN_TMP
}
tn_tmp_end() {
  [ -n "${TN_RUN_TMP:-}" ] && rm -rf "$TN_RUN_TMP"
  TN_RUN_TMP=
  return 0
}

# Prints why the 32-bit flavors cannot run on this machine; returns 1 (and
# prints nothing) when they can.
# TN_NO_32BIT=REASON pretends the machine cannot, to try that path.
tn_no_32bit() {
  local why
  [ -n "${TN_NO_32BIT:-}" ] && { echo "$TN_NO_32BIT"; return 0; }
  if ! why=$("$ROOT/scripts/can-run-32bit.sh"); then echo "$why"; return 0; fi
  [ -x "$TN_WINE_DIR/wine" ] || { echo "no 32-bit wine ($TN_WINE_DIR/wine): run make deps"; return 0; }
  [ -e "$ROOT/dist/standin/linux-i386/practice_sqlite.so" ] ||
    { echo "no i386 practice_sqlite.so in dist/standin/linux-i386 (gcc -m32 missing? run make deps, make dist)"; return 0; }
  return 1
}

# Ends process PID (a child of this shell, or any process by its id): asked
# with TERM first, killed after a grace of SECS (default 3) seconds.
tn_end() {  # pid, [secs]
  local pid=$1 tries=$((${2:-3} * 10))
  [ -n "$pid" ] || return 0
  if kill "$pid" 2>/dev/null; then
    while [ $tries -gt 0 ] && tn_alive "$pid"; do sleep 0.1; tries=$((tries - 1)); done
    if tn_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  wait "$pid" 2>/dev/null || true
  return 0
}

# Whether PID runs (an ended child that is not yet reaped does not).
tn_alive() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }

# A private X display: Xvfb picks a free number and tells it on a pipe, so no
# one else's display is touched.  Sets DISPLAY and TN_XVFB_PID.  Xvfb holds
# none of the caller's files open (its output goes to its log), so a pipe the
# caller reads ends with the script even should Xvfb not.
tn_display_start() {  # folder for its pipe and log
  local fifo=$1/display.fifo number=
  rm -f "$fifo" && mkfifo "$fifo" || { TN_WHY="cannot make $fifo"; return 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >"$1/xvfb.log" 2>&1 &
  TN_XVFB_PID=$!
  read -r -t 15 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { tn_display_stop; TN_WHY="Xvfb did not start (see $1/xvfb.log)"; return 1; }
  export DISPLAY=:$number
}

tn_display_stop() {
  [ -n "${TN_XVFB_PID:-}" ] || return 0
  tn_end "$TN_XVFB_PID"
  TN_XVFB_PID=
  return 0
}

# A wine prefix of the current flavor's width in FOLDER, without the mono and
# gecko offers; returns once wine has finished setting it up.  A prefix counts
# as made only once its set-up has finished: the marker file below is
# written last.  With KEEP=1 a made prefix is kept; anything else there (a
# set-up that failed or was interrupted) is removed and made afresh.  A
# set-up that fails is removed and tried once more; when the second one fails
# too, TN_WHY says what failed, with the end of wine's log.  The prefix's
# server then stays up until tn_wine_stop, so that installers start quickly.
TN_PREFIX_MARK=.tn-prefix-made
tn_prefix() {  # folder, keep
  export WINEPREFIX=$1
  local log=$1.wineboot.log attempt status
  if [ "${2:-0}" = 1 ] && tn_prefix_made; then
    "$TN_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    return 0
  fi
  for attempt in 1 2; do
    tn_wine_stop
    if ! rm -rf "$WINEPREFIX" 2>/dev/null || ! mkdir -p "$WINEPREFIX" 2>/dev/null; then
      TN_WHY="the wine prefix $WINEPREFIX cannot be made afresh: remove it by hand (rm -rf '$WINEPREFIX') and run again"
      return 1
    fi
    status=0
    WINEDLLOVERRIDES="mscoree,mshtml=" "$TN_WINE" wineboot -i </dev/null >"$log" 2>&1 || status=$?
    if [ $status -eq 0 ]; then
      timeout 120 "$TN_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
      if tn_prefix_complete && tn_wine_identity >"$WINEPREFIX/$TN_PREFIX_MARK" 2>/dev/null; then
        "$TN_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
        return 0
      fi
      status="0, but the prefix lacks its system files"
    fi
    TN_WHY="wine could not set up the prefix $WINEPREFIX ($(basename "$TN_WINE") wineboot: status $status)"
    [ $attempt = 1 ] && echo "note: $TN_WHY; removing it and trying once more" >&2
  done
  tn_wine_stop
  rm -rf "$WINEPREFIX" 2>/dev/null || true
  TN_WHY="$TN_WHY, twice; the end of its log ($log):
$(tail -n 8 "$log" 2>/dev/null | sed 's/^/  /')
The half-made prefix was removed; should the next run fail the same way, remove $WINEPREFIX and $log by hand"
  return 1
}

# A copy of the made prefix FROM in TO that costs neither time nor disk: the
# programs, libraries and fonts, the bulk of a prefix, which wine only reads
# once the prefix is made, are shared by reference (hard links); every other
# file (the registry, the .ini files, wine's own notes), which wine may
# rewrite in place, is a copy of TO's own.  FROM's server is stopped first, so
# that its registry is complete on disk.
tn_prefix_copy() {  # from, to
  WINEPREFIX=$1 tn_wine_stop
  if ! rm -rf "$2" || ! mkdir -p "$2"; then TN_WHY="cannot make $2 afresh"; return 1; fi
  cp -al "$1/." "$2/" 2>/dev/null || cp -a "$1/." "$2/" || { TN_WHY="cannot copy the prefix $1 to $2"; return 1; }
  (cd "$1" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
      -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ax' \
      -o -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.fon' -o -iname '*.nls' \) -print0 |
    xargs -0 -r cp -a --remove-destination --parents -t "$2") ||
    { TN_WHY="cannot copy the files of $1 that wine rewrites to $2"; return 1; }
}

# The made prefix of the current flavor's width that the demo, run-installer.sh
# and the windows tier share (out/wine/prefix-WIDTH): made once, never run
# in, and handed out by tn_prefix_copy.  Made again when wine changed since.
tn_prefix_shared() {  # folder of the copy
  local shared=$ROOT/out/wine/prefix-$WINEARCH
  tn_prefix "$shared" 1 || return 1
  tn_prefix_copy "$shared" "$1" || return 1
  export WINEPREFIX=$1
}

# A prefix whose set-up finished (marker) and whose system files are there.
# The marker holds the identity of the wine that made the prefix: a prefix
# of another wine is made afresh rather than updated in place.
tn_prefix_made() {
  [ -e "$WINEPREFIX/$TN_PREFIX_MARK" ] && tn_prefix_complete &&
    [ "$(cat "$WINEPREFIX/$TN_PREFIX_MARK")" = "$(tn_wine_identity)" ]
}
tn_wine_identity() { stat -Lc 'wine %s %Y' "$TN_WINESERVER" 2>/dev/null; }
tn_prefix_complete() {
  [ -s "$WINEPREFIX/system.reg" ] && [ -e "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]
}

# Ends every wine process of the current prefix and its server: asked first,
# killed when they do not go within a few seconds.
tn_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$TN_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  timeout 10 "$TN_WINESERVER" -w </dev/null >/dev/null 2>&1 ||
    "$TN_WINESERVER" -k9 </dev/null >/dev/null 2>&1 || true
  return 0
}

# Why a program wine ran ended early: its exit status, what that status
# means when wine itself gave it, and the last lines wine wrote to LOG.
tn_exit_reason() {  # status, log
  local meaning=
  case $1 in
    53) meaning=": wine could not start the program (a file it needs is missing; a broken wine prefix gives this)" ;;
    126 | 127) meaning=": wine itself could not be started" ;;
    255) meaning=": the program ended abnormally (a crash, or killed)" ;;
    1[2-9][0-9]) [ "$1" -gt 128 ] && meaning=": ended by signal $(($1 - 128)) ($(kill -l $(($1 - 128)) 2>/dev/null))" ;;
  esac
  echo "status $1$meaning"
  if [ -s "$2" ]; then
    echo "wine's last lines ($2):"
    tail -n 5 "$2" | tr -d '\r' | sed 's/^/  /'
  else
    echo "wine wrote nothing ($2 is empty)"
  fi
}

tn_winpath() { echo "Z:${1//\//\\}"; }

# The whole screen into FILE.
tn_screenshot() { import -window root -display "$DISPLAY" "$1" 2>/dev/null; }

# ---- a person's moves ---------------------------------------------------------

# Sets TN_WID to the X window of the visible top-level window whose title
# matches the extended regex, once it is there; gives up after SECS or when
# process PID (if given) has ended.
tn_find_window() {  # title regex, secs, [pid]
  local deadline=$((SECONDS + $2)) wid
  TN_WID=
  while :; do
    wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && { TN_WID=$wid; return 0; }
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then
      TN_WHY="the program ended before a window '$1' showed"; return 1
    fi
    [ $SECONDS -lt $deadline ] || { TN_WHY="no window '$1' after $2 s"; return 1; }
    sleep 0.1
  done
}

tn_window_shown() { xdotool search --onlyvisible --name "$2" 2>/dev/null | grep -qx "$1"; }  # wid, title regex

# Waits until window WID (titled as the regex says) is no longer shown.
tn_wait_gone() {  # wid, title regex, secs
  local deadline=$((SECONDS + $3))
  while tn_window_shown "$1" "$2"; do
    [ $SECONDS -lt $deadline ] || { TN_WHY="the window '$2' still open after $3 s"; return 1; }
    sleep 0.1
  done
}

# Gives window WID the keyboard focus and returns once it has it, so that the
# keys that follow cannot reach another window.  On a desktop with a window
# manager the window is activated; on the bare Xvfb it is focused directly.
tn_focus() {  # wid
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
      timeout 5 xdotool windowfocus --sync "$1" >/dev/null 2>&1
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  TN_WHY="window $1 did not take the keyboard focus"
  return 1
}

# Types TEXT into window WID: found and focused again just before, so nothing
# typed can reach a window that came up meanwhile.
tn_type() {  # wid, title regex, text
  tn_window_shown "$1" "$2" || { TN_WHY="the window '$2' went before typing into it"; return 1; }
  tn_focus "$1" || return 1
  xdotool type --delay 30 "$3"
}

# Presses KEYS in window WID, under the same rule.
tn_key() {  # wid, title regex, keys...
  tn_window_shown "$1" "$2" || { TN_WHY="the window '$2' went before a key reached it"; return 1; }
  tn_focus "$1" || return 1
  xdotool key --clearmodifiers "${@:3}"
}
