#!/usr/bin/env bash
# What the player does when its JACK server goes away during playback:
# CPU time over the 3 s after the server stopped, how long Pause, Stop and
# closing the window take to answer, CPU time after them, and how the
# process ended. Runs any build of the
# player (figures before and after a change) with the end-to-end tests'
# driver preloaded, on a JACK server of its own.
#
#   bench/stall/server_gone.sh TEMBRO_EXE APP_DRIVER_SO [MIDI_FILE]
#     APP_DRIVER_SO  build/test/tests/app/libtembro_app_driver.so
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
exe=$1
driver=$2
file=${3:-../shared/corpus/real/freedoom__musics_d_e2m5.mid}

work=$(mktemp -d "${TMPDIR:-/tmp}/tembro-stall.XXXXXX")
player=
cleanup() {
  [ -n "$player" ] && kill -KILL "$player" 2>/dev/null
  exec 3>&- 2>/dev/null
  tembro_stop_jack
  rm -rf "$work"
}
trap cleanup EXIT

tembro_start_jack || exit 1
mkfifo "$work/in"
QT_QPA_PLATFORM=offscreen LD_PRELOAD=$driver TEMBRO_APP_DRIVER=1 \
  "$exe" <"$work/in" >"$work/out" 2>"$work/err" &
player=$!
exec 3>"$work/in"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# wait_line TEXT SECONDS: waits until the driver printed a line equal to TEXT.
wait_line() {
  local end=$(( $(now_ms) + $2 * 1000 ))
  while [ "$(now_ms)" -lt "$end" ]; do
    grep -qx -- "$1" "$work/out" && return 0
    sleep 0.01
  done
  return 1
}
cpu_s() {  # user + system time of the player, in seconds
  awk '{ split($0, a, ") "); split(a[2], f, " "); printf "%.2f", (f[12] + f[13]) / 100 }' \
    "/proc/$player/stat"
}

wait_line "app" 30 || { echo "the player did not start"; cat "$work/err"; exit 1; }
sleep 1
echo "open $(realpath "$file")" >&3; wait_line "done open" 30
echo "play" >&3; wait_line "done play" 10
echo "wait-progress" >&3; wait_line "done wait-progress" 30
sleep 2
tembro_stop_jack
echo "server stopped"
c0=$(cpu_s); sleep 3; c1=$(cpu_s)
echo "CPU time over the 3 s after: $(awk "BEGIN { printf \"%.2f\", $c1 - $c0 }") s"
# tap NAME: taps a button and says how long the answer took.
tap() {
  local t0
  t0=$(now_ms)
  echo "$1" >&3
  if wait_line "done $1" 10; then
    echo "$1 answered after $(( $(now_ms) - t0 )) ms"
  else
    echo "$1: no answer within 10 s"
  fi
}
tap pause
tap stop
c0=$(cpu_s); sleep 3; c1=$(cpu_s)
echo "CPU time over the 3 s after Stop: $(awk "BEGIN { printf \"%.2f\", $c1 - $c0 }") s"
t0=$(now_ms)
echo "close" >&3
for _ in $(seq 1 1000); do kill -0 "$player" 2>/dev/null || break; sleep 0.01; done
if kill -0 "$player" 2>/dev/null; then
  echo "close: still running after 10 s"
else
  wait "$player"; status=$?
  player=
  echo "close: exit status $status after $(( $(now_ms) - t0 )) ms"
fi
