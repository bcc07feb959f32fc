#!/usr/bin/env bash
# A run started as a double-click starts it: in a console made for it alone
# (wineconsole), on a desktop (Xvfb). Without image.png, the failure shows in
# a message window of the program, beside its console; a converting run shows
# none; from a shell, with standard error redirected, a failure is one line
# and nothing waits. Every run ends by itself: the window is closed by ending
# the test's own Wine session.
#   console_test.sh WINE PROGRAM.exe SOURCE_DIR
set -uo pipefail
wine=$1 program=$2 source=$3
wineserver=$(dirname "$wine")/wineserver
tmp=$(mktemp -d)
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A display of the test's own.
display=
for number in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { display=$number; break; }
done
[ -n "$display" ] || { echo "console_test: no free display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display" WINEPREFIX="$tmp/prefix" WINEDEBUG=-all
cleanup() {
  "$wineserver" -k 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 300); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

# The program's own top-level window, other than its console's: a message
# window has the program's name as its title and class.
shown() { xwininfo -root -tree 2>/dev/null | grep -qF '"imagetotxt": ("imagetotxt.exe" "imagetotxt.exe")'; }

mkdir "$tmp/missing" "$tmp/converting" "$tmp/shell"
cp "$program" "$tmp/missing/"
cp "$program" "$tmp/converting/"
cp "$program" "$tmp/shell/"
cp "$source/examples/image.png" "$tmp/converting/image.png"

# Without image.png: a message window, within a few seconds.
(cd "$tmp/missing" && exec "$wine" wineconsole imagetotxt.exe >/dev/null 2>&1) &
run=$!
# A loaded machine may take a while to start a console: up to a minute.
seen=no
for _ in $(seq 600); do
  if shown; then seen=yes; break; fi
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if [ "$seen" = no ]; then
  kill -0 "$run" 2>/dev/null && ended="still running" || ended="ended"
  fail "a double-clicked run without image.png showed no message window ($ended); windows: $(xwininfo -root -tree 2>&1 | grep -F '(' | head -5)"
fi
"$wineserver" -k 2>/dev/null
wait "$run" 2>/dev/null
"$wineserver" -w 2>/dev/null

# A converting run: no window at any time, and its grid.
(cd "$tmp/converting" && exec "$wine" wineconsole imagetotxt.exe >/dev/null 2>&1) &
run=$!
for _ in $(seq 600); do
  shown && { fail "a converting run showed a window"; break; }
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run" 2>/dev/null && fail "a converting run did not end within a minute"
"$wineserver" -k 2>/dev/null
wait "$run" 2>/dev/null
[ -f "$tmp/converting/image.txt" ] || fail "a converting run wrote no image.txt"
"$wineserver" -w 2>/dev/null

# From a shell, standard error redirected: one line, status 1, no wait.
(cd "$tmp/shell" && timeout -s KILL 60 "$wine" imagetotxt.exe 2>err.txt </dev/null >/dev/null)
status=$?
[ "$status" -eq 1 ] || fail "from a shell without image.png the status was $status"
lines=$(tr -d '\r' <"$tmp/shell/err.txt" | wc -l)
[ "$lines" -eq 1 ] || fail "from a shell the report has $lines lines: $(cat "$tmp/shell/err.txt")"
shown && fail "a run from a shell showed a window"

[ "$failures" -eq 0 ] || exit 1
echo "console_test: passed"
