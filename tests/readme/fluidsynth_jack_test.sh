#!/usr/bin/env bash
# The README's FluidSynth recipes for JACK, on the server under
# JACK_DEFAULT_SERVER, with the player (offscreen) running on it:
#   "FluidSynth on JACK" and the recipe of "When no MIDI layer is found".
# The audio driver aside: "-a pulseaudio" runs as "-a jack" here, where no
# sound server runs (the MIDI side, which the recipes connect, is the same).
#   fluidsynth_jack_test.sh SOURCE_DIR TEMBRO
set -uo pipefail
readme=$1/README.md
player=$2
. "$(dirname "$0")/recipes.sh"

# A missing prerequisite skips (exit 77), or fails where TEMBRO_REQUIRE_ALL=1
# (scripts/test under CI=true provides both).
missing() {
  echo "$1"
  [ "${TEMBRO_REQUIRE_ALL:-}" = 1 ] && { echo "TEMBRO_REQUIRE_ALL=1, but this test cannot run"; exit 1; }
  exit 77
}
command -v fluidsynth >/dev/null || missing "FluidSynth is not installed (scripts/test installs it)"
[ -n "${JACK_DEFAULT_SERVER:-}" ] ||
  missing "JACK_DEFAULT_SERVER is not set: run through scripts/test, which starts a private JACK server"
export JACK_NO_START_SERVER=1
logs=$(mktemp -d)

# A JACK server of this test's own. It runs in JACK's default (asynchronous)
# mode: in synchronous mode, as the shared test server runs, a FluidSynth that
# leaves the graph while two synthesizers play was seen to wedge the server.
# These recipes check names and connections, not the timing of messages.
. "$1/scripts/lib.sh"
own="tembro-readme-$$-$RANDOM"
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$own" --no-realtime -d dummy -r 48000 -p 128 \
  >"$logs/jackd.log" 2>&1 &
jackd_pid=$!
export JACK_DEFAULT_SERVER=$own
finish() {
  stop_all
  tembro_end_process "$jackd_pid"
  tembro_forget_jack "$own"
}
trap finish EXIT
if ! wait_until 10 tembro_jack_answers; then
  echo "The test's JACK server did not start:"
  cat "$logs/jackd.log"
  exit 1
fi

lsp_has() { jack_lsp | grep -qx -- "$1"; }
connected() {  # connected FROM TO
  jack_lsp -c "$1" | grep -qx -- "   $2"
}

"$player" >"$logs/tembro.log" 2>&1 &
pids+=("$!")
wait_until 60 lsp_has Tembro:Tembro || fail "the player's port Tembro:Tembro did not appear"

# One FluidSynth command at a time: it starts, its MIDI input appears under the
# name the README gives, and the README's jack_connect connects it.
try_recipe() {  # try_recipe "FLUIDSYNTH COMMAND &" [as run]
  local readme_cmd=$1 run_cmd=${2:-$1}
  readme_has "$readme_cmd"
  eval "exec ${run_cmd% &}" >"$logs/fluidsynth.log" 2>&1 &
  local fs=$!
  pids+=("$fs")
  if ! wait_until 60 lsp_has fluidsynth-midi:midi_00; then
    fail "$run_cmd: no port fluidsynth-midi:midi_00; jack_lsp shows: $(jack_lsp | tr '\n' ' ')"
    cat "$logs/fluidsynth.log"
  fi
  readme_has "jack_connect Tembro:Tembro fluidsynth-midi:midi_00"
  jack_connect Tembro:Tembro fluidsynth-midi:midi_00 || fail "$run_cmd: jack_connect failed"
  connected Tembro:Tembro fluidsynth-midi:midi_00 || fail "$run_cmd: not connected"
  tembro_end_process "$fs"
  wait_until 30 sh -c '! jack_lsp | grep -q "^fluidsynth"' || fail "FluidSynth did not go"
}

try_recipe 'fluidsynth -a jack -m jack -j -is &'
try_recipe 'fluidsynth -a pulseaudio -m jack -is &' 'fluidsynth -a jack -m jack -is &'

# What the README says of autoconnect on JACK: FluidSynth started after
# Tembro does not connect to it. Should it ever, the README can say so.
fluidsynth -a jack -m jack -is -o midi.autoconnect=1 >"$logs/fluidsynth.log" 2>&1 &
pids+=("$!")
wait_until 60 lsp_has fluidsynth-midi:midi_00 || fail "autoconnect: FluidSynth did not start"
sleep 2
if connected Tembro:Tembro fluidsynth-midi:midi_00; then
  fail "FluidSynth's autoconnect now connects to Tembro on JACK: the README says it does not"
fi

stop_all
rm -rf "$logs"
if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "The README's JACK recipes work."
