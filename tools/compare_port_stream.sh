#!/usr/bin/env bash
# Records what arrives at the JACK port Tembro:Tembro while a build of the
# program plays, driven through the end-to-end tests' preloaded driver, and
# writes one message per line (hex bytes, no timestamps).
#
#   tools/compare_port_stream.sh EXE DRIVER_SO OUT_FILE CASE FILE
#
# CASE: straight  play FILE from the start to its end
#       seek      play 3 s, press Right (5 s ahead), play on to the end
#       loop      Loop on, play for the file's length + 4 s, Stop
# Needs a running JACK server (JACK_DEFAULT_SERVER, see scripts/lib.sh) and
# tembro-port-record (RECORDER, default build/dev/tools/port_record/); it
# says on OUT_FILE.recorder how many messages it dropped. The synthesizer
# stays on; only the port is recorded.
set -euo pipefail

exe=$1 driver=$2 out=$3 case=$4 file=$5
seconds=${LOOP_SECONDS:-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

coproc APP { exec env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$driver" TEMBRO_APP_DRIVER=1 \
  "$exe" 2>"$work/stderr"; }
app_pid=$APP_PID

# Reads the app's lines until one starts with $1 (20 s at most per line).
wait_line() {
  local line
  while IFS= read -r -t 150 line <&"${APP[0]}"; do
    case $line in "$1"*) return 0 ;; fail*) echo "driver: $line" >&2 ;; esac
  done
  echo "no line '$1' from the program" >&2
  return 1
}
command() {
  echo "$1" >&"${APP[1]}"
  wait_line "done ${1%% *}"
}

wait_line window
for _ in $(seq 1 100); do
  jack_lsp 2>/dev/null | grep -qx 'Tembro:Tembro' && break
  sleep 0.1
done
recorder=${RECORDER:-build/dev/tools/port_record/tembro-port-record}
"$recorder" Tembro:Tembro >"$out" 2>"$out.recorder" &
record_pid=$!
sleep 0.5

case $case in
  straight)
    command "open $file"
    command play
    command wait-stopped
    ;;
  seek)
    command "open $file"
    command play
    sleep 3
    command "key Right"
    command wait-stopped
    ;;
  loop)
    command "open $file"
    command loop
    command play
    sleep "$seconds"
    command stop
    ;;
esac
sleep 1
command close
wait "$app_pid" || echo "the program exited with $?" >&2
sleep 0.5
kill -TERM "$record_pid"
wait "$record_pid" || true
echo "$out: $(wc -l <"$out") messages, $(cat "$out.recorder")"
