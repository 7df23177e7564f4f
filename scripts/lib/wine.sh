# Wine sessions for the windows tier, the demo and run-installer.sh: which
# wine runs which flavor, a private X display, a fresh prefix, and the few
# moves a person makes on a window (find it, focus it, type, wait for it to
# go), each waiting for what it expects rather than for a fixed time.
#
# Source it with ROOT set to the repository.  Functions return non-zero and
# leave the reason in TN_WHY when what they waited for did not come.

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

# A private X display: Xvfb picks a free number and tells it on a pipe, so no
# one else's display is touched.  Sets DISPLAY and TN_XVFB_PID.
tn_display_start() {  # folder for its pipe and log
  local fifo=$1/display.fifo number=
  rm -f "$fifo" && mkfifo "$fifo" || { TN_WHY="cannot make $fifo"; return 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>"$1/xvfb.log" &
  TN_XVFB_PID=$!
  read -r -t 15 number <"$fifo"
  rm -f "$fifo"
  [ -n "$number" ] || { TN_WHY="Xvfb did not start (see $1/xvfb.log)"; return 1; }
  export DISPLAY=:$number
}

tn_display_stop() {
  [ -n "${TN_XVFB_PID:-}" ] || return 0
  kill "$TN_XVFB_PID" 2>/dev/null && wait "$TN_XVFB_PID" 2>/dev/null
  TN_XVFB_PID=
  return 0
}

# A wine prefix of the current flavor's width in FOLDER, made afresh unless
# it is already there (KEEP=1), without the mono and gecko offers; returns once
# wine has finished setting it up.  The prefix's server then stays up until
# tn_wine_stop, so that installers start quickly.
tn_prefix() {  # folder, keep
  export WINEPREFIX=$1
  if [ "${2:-0}" = 1 ] && [ -e "$WINEPREFIX/system.reg" ]; then
    "$TN_WINESERVER" -p >/dev/null 2>&1
    return 0
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINEDLLOVERRIDES="mscoree,mshtml=" "$TN_WINE" wineboot -i >"$WINEPREFIX.wineboot.log" 2>&1 ||
    { TN_WHY="wineboot failed (see $WINEPREFIX.wineboot.log)"; return 1; }
  "$TN_WINESERVER" -w
  "$TN_WINESERVER" -p >/dev/null 2>&1
  return 0
}

# Ends every wine process of the current prefix.
tn_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$TN_WINESERVER" -k >/dev/null 2>&1
  return 0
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
