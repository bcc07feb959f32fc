#!/usr/bin/env bash
# The Windows program as a person starts it, under Wine:
#   program_test.sh WINE PROGRAM.exe SOURCE_DIR LINUX_OUTCOMES_DIR
set -uo pipefail
wine=$1 program=$2 source=$3 linuxoutcomes=$4
suite="$source/../shared/pngsuite"
tmp=$(mktemp -d)
trap 'umount "$tmp/small" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# Runs the program in directory $1 with the remaining arguments; sets status and error.
run() {
  local dir=$1
  shift
  error=$(cd "$dir" && "$wine" "$program" "$@" 2>&1 >/dev/null)
  status=$?
}

# Arguments are ignored; the Linux build's numbers, every line ending in space,
# CR, LF; in a directory whose name is not ASCII.
convert="$tmp/Bilder Überblick 写真"
mkdir "$convert"
cp "$suite/basn2c08.png" "$convert/image.png"
cp "$suite/basn0g08.png" "$convert/other.png"
run "$convert" other.png --help
[ "$status" -eq 0 ] || fail "conversion exited with $status: $error"
[ -z "$error" ] || fail "conversion printed: $error"
tr -d '\r' <"$convert/image.txt" | cmp -s - "$linuxoutcomes/basn2c08.png.txt" || fail "grid differs from the Linux build's"
lines=$(wc -l <"$convert/image.txt")
crlf=$(grep -c $' \r$' "$convert/image.txt")
[ "$lines" -eq 32 ] && [ "$crlf" -eq 32 ] || fail "$crlf of $lines lines end in space, CR, LF"

# A missing input: one line, status 1, no image.txt.
mkdir "$tmp/missing"
run "$tmp/missing"
[ "$status" -eq 1 ] || fail "missing input exited with $status"
[[ "$error" == "imagetotxt: image.png: "* ]] && [ "$(wc -l <<<"$error")" -eq 1 ] || fail "missing input reported: $error"
[ -z "$(ls -A "$tmp/missing")" ] || fail "missing input left: $(ls -A "$tmp/missing")"

# Greyscale and indexed images fail and keep the earlier grid.
for name in basn0g08 basn3p08; do
  mkdir "$tmp/$name"
  cp "$suite/$name.png" "$tmp/$name/image.png"
  echo earlier >"$tmp/$name/image.txt"
  run "$tmp/$name"
  [ "$status" -eq 1 ] || fail "$name exited with $status"
  [[ "$error" == *"a colour image with at least 3 channels is needed"* ]] || fail "$name reported: $error"
  [ "$(cat "$tmp/$name/image.txt")" = earlier ] || fail "$name changed image.txt"
  [ "$(ls -A "$tmp/$name" | wc -l)" -eq 2 ] || fail "$name left: $(ls -A "$tmp/$name")"
done

# What is not a file on disk is refused at once, in a few seconds at most,
# without reading: a link to /dev/zero (endless) and a FIFO without a writer.
for kind in zero fifo; do
  mkdir "$tmp/$kind"
  if [ "$kind" = zero ]; then ln -s /dev/zero "$tmp/$kind/image.png"; else mkfifo "$tmp/$kind/image.png"; fi
  echo earlier >"$tmp/$kind/image.txt"
  start=$SECONDS
  error=$(cd "$tmp/$kind" && timeout 30 "$wine" "$program" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "image.png as $kind exited with $status: $error"
  [ "${error%$'\r'}" = "imagetotxt: image.png: not a regular file" ] || fail "image.png as $kind reported: $error"
  [ $((SECONDS - start)) -le 10 ] || fail "image.png as $kind took $((SECONDS - start)) s"
  [ "$(cat "$tmp/$kind/image.txt")" = earlier ] || fail "image.png as $kind changed image.txt"
  [ "$(ls -A "$tmp/$kind" | wc -l)" -eq 2 ] || fail "image.png as $kind left: $(ls -A "$tmp/$kind")"
done

# A full disk: a small memory file system, where root may mount one.
mkdir "$tmp/small"
if mount -t tmpfs -o size=16k imagetotxt-test "$tmp/small" 2>/dev/null; then
  cp "$suite/basn2c08.png" "$tmp/small/image.png"
  echo earlier >"$tmp/small/image.txt"
  run "$tmp/small"
  [ "$status" -eq 1 ] || fail "full disk exited with $status"
  # Windows words it "There is not enough space on the disk", Wine "Disk full".
  [[ "$error" == "imagetotxt: image.txt: "*[Dd]isk* ]] && [ "$(wc -l <<<"$error")" -eq 1 ] || fail "full disk reported: $error"
  [ "$(cat "$tmp/small/image.txt")" = earlier ] || fail "full disk changed image.txt"
  [ "$(ls -A "$tmp/small" | wc -l)" -eq 2 ] || fail "full disk left: $(ls -A "$tmp/small")"
else
  echo "full-disk case not run: can't mount a small file system here (needs root)"
fi

# Ctrl-C while writing (Wine turns SIGINT into CTRL_C_EVENT): the temporary
# file goes, the earlier grid stays. The program is stopped once its
# temporary file has content, and interrupted only if it still has it then,
# so the interruption always falls in the middle of the writing.
mkdir "$tmp/interrupted"
cp "$linuxoutcomes/../large.png" "$tmp/interrupted/image.png"
echo earlier >"$tmp/interrupted/image.txt"
(cd "$tmp/interrupted" && exec "$wine" "$program" 2>/dev/null) &
pid=$!
writing=
for _ in $(seq 6000); do
  if [ -n "$(find "$tmp/interrupted" -name '*.tmp' -size +0 2>/dev/null)" ]; then
    kill -STOP "$pid"
    [ -n "$(find "$tmp/interrupted" -name '*.tmp' -size +0)" ] && writing=yes
    break
  fi
  sleep 0.01
done
if [ -n "$writing" ]; then
  kill -INT "$pid"
  kill -CONT "$pid"
  wait "$pid"
  status=$?
  [ "$status" -ne 0 ] || fail "Ctrl-C while writing: the run completed"
  [ "$(cat "$tmp/interrupted/image.txt")" = earlier ] || fail "Ctrl-C while writing changed image.txt"
  [ "$(ls -A "$tmp/interrupted" | wc -l)" -eq 2 ] || fail "Ctrl-C while writing left: $(ls -A "$tmp/interrupted")"
else
  kill -CONT "$pid" 2>/dev/null
  wait "$pid"
  fail "Ctrl-C while writing: the program was not caught writing"
fi

# image.txt a symbolic link (made on the Linux side; Wine follows it as
# Windows follows a link): the file it leads to gets the grid, in its own
# directory, and the link stays. A link that leads nowhere is replaced by
# the new file, as the README says for Windows.
linked="$tmp/linked"
mkdir -p "$linked/elsewhere"
cp "$suite/basn2c08.png" "$linked/image.png"
echo "earlier" >"$linked/elsewhere/grid.txt"
ln -s elsewhere/grid.txt "$linked/image.txt"
run "$linked"
[ "$status" -eq 0 ] || fail "conversion through a link exited with $status: $error"
[ -L "$linked/image.txt" ] && [ "$(readlink "$linked/image.txt")" = elsewhere/grid.txt ] || fail "the link named image.txt did not stay"
tr -d '\r' <"$linked/elsewhere/grid.txt" | cmp -s - "$linuxoutcomes/basn2c08.png.txt" || fail "the file the link leads to lacks the grid"
[ "$(ls -A "$linked/elsewhere")" = grid.txt ] || fail "left beside the linked file: $(ls -A "$linked/elsewhere")"
rm "$linked/image.txt"
ln -s elsewhere/none.txt "$linked/image.txt"
run "$linked"
[ "$status" -eq 0 ] && [ -f "$linked/image.txt" ] && [ ! -L "$linked/image.txt" ] || fail "a dangling link was not replaced by the grid's file"
# A link to a file on another file system (tmpfs at /dev/shm, where it is
# one): the grid goes to the linked file, made beside it there, and the link
# stays.
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$tmp")" ]; then
  other=$(mktemp -d /dev/shm/imagetotxt-link.XXXXXX)
  echo "earlier" >"$other/grid.txt"
  rm -f "$linked/image.txt"
  ln -s "$other/grid.txt" "$linked/image.txt"
  run "$linked"
  [ "$status" -eq 0 ] || fail "conversion through a link to another file system exited with $status: $error"
  [ -L "$linked/image.txt" ] && [ "$(readlink "$linked/image.txt")" = "$other/grid.txt" ] || fail "the link to another file system did not stay"
  tr -d '\r' <"$other/grid.txt" | cmp -s - "$linuxoutcomes/basn2c08.png.txt" || fail "the file on another file system lacks the grid"
  [ "$(ls -A "$other")" = grid.txt ] || fail "left beside the file on another file system: $(ls -A "$other")"
  rm -rf "$other"
else
  echo "program_test: no other file system at /dev/shm: a link across file systems not tried"
fi

[ "$failures" -eq 0 ] || exit 1
echo "program_test: passed"
