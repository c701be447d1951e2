#!/usr/bin/env bash
# Drives scripts/run as a user would, against a built tree.
#   run_script_test.sh refusals SOURCE_DIR BUILD_DIR
#       without a display, and with arguments, it says why and exits non-zero
#   run_script_test.sh private-jack SOURCE_DIR BUILD_DIR XWINDOW
#       with no MIDI layer it starts a private JACK server, says how to connect,
#       shows the window with the port "Tembro" on that server, and stops the
#       server when the window is closed
#   run_script_test.sh running-jack SOURCE_DIR BUILD_DIR XWINDOW
#       with a JACK server answering it starts none of its own, and the port
#       "Tembro" appears on that server, which keeps running after the player
# Exit status 77 means skipped; where TEMBRO_REQUIRE_ALL=1 (CI) a test that
# cannot run fails instead (CTest runs it with the ALSA sequencer hidden, so
# there it always can).
set -uo pipefail
mode=$1
src=$2
build=$3
xwindow=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tembro-run-test.XXXXXX")
# The player remembers its settings there, not in the user's folder.
export XDG_CONFIG_HOME=$work/config
xvfb_pid=
run_pid=
own_server=
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill -TERM "$run_pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$run_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$run_pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ -n "$own_server" ]; then
    tembro_stop_jack
    rm -f "${TMPDIR:-/tmp}/$own_server.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/run.log" ]; then
    echo "scripts/run said:" >&2
    sed 's/^/  | /' "$work/run.log" >&2
  fi
  exit 1
}

skip() {
  if [ "${TEMBRO_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: TEMBRO_REQUIRE_ALL=1, but this test cannot run: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

alsa_sequencer_usable() {
  [ -c /dev/snd/seq ] && { : <>/dev/snd/seq; } 2>/dev/null
}

# jackd_running NAME: a jackd process serves the name NAME.
jackd_running() {
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    [[ "$(tr '\0' ' ' 2>/dev/null <"$cmdline")" == "jackd -n $1 "* ]] && return 0
  done
  return 1
}

# Starts a private X server and exports DISPLAY for it.
start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(head -n 1 "$work/display")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/xvfb.log" >&2
  fail "Xvfb did not start"
}

# Starts scripts/run in the background on the built tree, output to run.log.
start_run() {
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  TEMBRO_BUILD_DIR=$build "$src/scripts/run" >"$work/run.log" 2>&1 &
  run_pid=$!
}

# tembro_port SERVER: the full name of the port "Tembro" on that JACK server.
tembro_port() {
  JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1 timeout 5 jack_lsp 2>/dev/null | grep -E '(^|:)Tembro$'
}

# expect_midi_output SERVER: the port "Tembro" appears there as a MIDI output.
expect_midi_output() {
  local server=$1 port=
  for _ in $(seq 1 100); do
    port=$(tembro_port "$server") && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "no port \"Tembro\" on the JACK server $server"
  local info
  info=$(JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 timeout 5 jack_lsp -p -t "$port")
  grep -q 'output' <<<"$info" || fail "port $port is not an output: $info"
  grep -qi 'midi' <<<"$info" || fail "port $port does not carry MIDI: $info"
  echo "JACK port: $port"
}

expect_window() {
  local size
  size=$("$xwindow" wait Tembro 120) || fail "the window \"Tembro\" was not shown"
  echo "window \"Tembro\" shown, $size"
}

# close_window_and_expect_exit: closes the window as a user does; scripts/run
# must end with the player's status 0.
close_window_and_expect_exit() {
  "$xwindow" close Tembro || fail "could not ask the window to close"
  for _ in $(seq 1 300); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$run_pid" 2>/dev/null && fail "scripts/run still runs 30 s after the window was closed"
  wait "$run_pid"
  local status=$?
  run_pid=
  [ "$status" -eq 0 ] || fail "scripts/run ended with status $status after a normal close"
}

case $mode in
  refusals)
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY TEMBRO_BUILD_DIR="$build" "$src/scripts/run" 2>&1)
    status=$?
    echo "$out"
    [ "$status" -ne 0 ] || fail "without a display scripts/run exited with status 0"
    grep -q 'No display' <<<"$out" || fail "without a display scripts/run did not say so"
    [ "$(wc -l <<<"$out")" -le 2 ] || fail "without a display scripts/run did more than refuse"

    out=$(DISPLAY=:0 TEMBRO_BUILD_DIR="$build" "$src/scripts/run" song.mid 2>&1)
    status=$?
    echo "$out"
    [ "$status" -ne 0 ] || fail "scripts/run accepted an argument"
    grep -q 'no arguments' <<<"$out" || fail "scripts/run did not explain that it takes no arguments"
    ;;

  private-jack)
    alsa_sequencer_usable && skip "the ALSA sequencer is usable here, so no private server is started"
    # A server name nobody runs: no JACK server answers.
    export JACK_DEFAULT_SERVER=tembro-absent-$$-$RANDOM
    export JACK_NO_START_SERVER=1
    start_xvfb
    start_run
    server=
    for _ in $(seq 1 3000); do
      server=$(sed -n 's/.*private JACK server, "\([^"]*\)".*/\1/p' "$work/run.log" | head -n 1)
      [ -n "$server" ] && break
      kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before starting the player"
      sleep 0.1
    done
    [ -n "$server" ] || fail "scripts/run did not announce a private JACK server"
    [ "$server" != "$JACK_DEFAULT_SERVER" ] || fail "scripts/run reused the absent server's name"
    grep -q "connect it to the port \"Tembro\"" "$work/run.log" ||
      fail "scripts/run did not say how to connect a synthesizer to \"Tembro\""
    grep -q "JACK_DEFAULT_SERVER=$server" "$work/run.log" ||
      fail "scripts/run did not name the server a synthesizer must use"
    expect_window
    expect_midi_output "$server"
    close_window_and_expect_exit
    if JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1; then
      fail "the private JACK server $server still answers after the player exited"
    fi
    jackd_running "$server" && fail "jackd for $server still runs"
    [ -e "${TMPDIR:-/tmp}/$server.log" ] && fail "the server's log ${TMPDIR:-/tmp}/$server.log was left behind"
    ;;

  running-jack)
    alsa_sequencer_usable && skip "the ALSA sequencer is usable here, so the player would not use JACK"
    # A JACK server of the test's own, so no other test's "Tembro" port interferes.
    . "$src/scripts/lib.sh"
    tembro_start_jack || fail "could not start a JACK server for the test"
    own_server=$JACK_DEFAULT_SERVER
    start_xvfb
    start_run
    expect_window
    expect_midi_output "$own_server"
    grep -q 'private JACK server' "$work/run.log" &&
      fail "scripts/run started a private server although one answers"
    close_window_and_expect_exit
    timeout 5 jack_lsp >/dev/null 2>&1 || fail "the running JACK server was stopped"
    ;;

  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
echo "PASS: $mode"
