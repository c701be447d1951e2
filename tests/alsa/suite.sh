#!/usr/bin/env bash
# The ALSA sequencer tests, on an ALSA sequencer that is really there: run by
# scripts/alsa-tests, directly or inside its virtual machine (TEMBRO_VM=1).
#
#   tests/alsa/suite.sh BUILD_DIR [TSAN_BUILD_DIR]
#
# With TSAN_BUILD_DIR (a build under ThreadSanitizer), the ALSA driver's cases
# (TEMBRO_ALSA_TSAN_ONLY, default 'AlsaDriver.*') run again from that build,
# in the same machine, right after the main run of step 3.
#
# Prints the tests' own output and, for each test, one line "PASS name",
# "FAIL name" or "SKIP name: why". Inside the virtual machine, which is made
# to have everything these tests need, a skipped test counts as failed.
#
# To add a test: put a GoogleTest case into tests/app/alsa_e2e_test.cpp (it
# runs with the others below, on ALSA with a JACK server beside it), or a shell
# step below that ends with `result PASS|FAIL|SKIP name [why]`. The tests that
# listen to the built-in synthesizer (tests/app/alsa_sound_test.cpp) run in
# steps of their own, after the others: PulseSound.* start their own
# PulseAudio server, CardSound.* need the loopback sound card, which the
# others must not have (the synthesizer would then play).
set -uo pipefail
build=$1
tsan_build=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"

# The build whose tests run next: its app_alsa_test, and the paths that CTest
# hands the other tests (tests/support/test_paths.h).
use_build() {  # use_build DIR
  alsa_test=$1/tests/app/app_alsa_test
  export TEMBRO_SOURCE_DIR=$root
  export TEMBRO_TEST_EXE=$1/tembro
  export TEMBRO_TEST_DRIVER_LIB=$1/tests/app/libtembro_app_driver.so
  export TEMBRO_TEST_ALSA_HOLD_LIB=$1/tests/app/libtembro_alsa_hold.so
}
use_build "$build"

in_vm() { [ "${TEMBRO_VM:-}" = "1" ]; }

result() {  # result PASS|FAIL|SKIP name [why]
  local verdict=$1 name=$2 why=${3:-}
  if [ "$verdict" = SKIP ] && in_vm; then
    verdict=FAIL
    why="skipped in the virtual machine: $why"
  fi
  if [ -n "$why" ]; then
    echo "$verdict $name: $why"
  else
    echo "$verdict $name"
  fi
}

# Runs app_alsa_test with a filter, shows its output and turns each test's
# verdict into a result line.
run_gtest() {  # run_gtest LABEL FILTER [command prefix...]
  local label=$1 filter=$2
  shift 2
  local out status=0
  out=$(mktemp)
  "$@" "$alsa_test" --gtest_filter="$filter" --gtest_color=no >"$out" 2>&1 || status=$?
  cat "$out"
  local seen=0 failed=0 line
  while IFS= read -r line; do
    if [[ $line =~ ^\[\ +(OK|FAILED|SKIPPED)\ +\]\ ([A-Za-z0-9_./]+)\ \([0-9]+\ ms\)$ ]]; then
      seen=$((seen + 1))
      case ${BASH_REMATCH[1]} in
        OK) result PASS "$label${BASH_REMATCH[2]}" ;;
        FAILED)
          failed=$((failed + 1))
          result FAIL "$label${BASH_REMATCH[2]}"
          ;;
        SKIPPED) result SKIP "$label${BASH_REMATCH[2]}" "see its output above" ;;
      esac
    fi
  done <"$out"
  rm -f "$out"
  # A crash or a hang ends a test without its verdict line.
  if [ "$seen" -eq 0 ] || { [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; }; then
    result FAIL "${label}app_alsa_test[$filter]" "ended with status $status after $seen verdicts"
  fi
}

if [ ! -x "$alsa_test" ]; then
  result FAIL app_alsa_test "not built: $alsa_test"
  exit 1
fi
if [ -n "$tsan_build" ] && [ ! -x "$tsan_build/tests/app/app_alsa_test" ]; then
  result FAIL tsan/app_alsa_test "not built: $tsan_build/tests/app/app_alsa_test"
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
export TEMBRO_CORPUS_DIR=${TEMBRO_CORPUS_DIR:-$root/../shared/corpus}


# 1. Neither layer: no ALSA sequencer and no JACK server. In the virtual
#    machine the sound modules are not loaded yet; here the device is hidden in
#    a mount namespace of its own.
if in_vm && ! tembro_alsa_usable; then
  run_gtest '' 'NoMidiLayer.*'
elif command -v unshare >/dev/null && unshare --mount --map-root-user true 2>/dev/null; then
  run_gtest '' 'NoMidiLayer.*' unshare --mount --map-root-user sh -c \
    'mount -t tmpfs tmpfs /dev/snd && exec "$@"' hide-alsa
else
  result SKIP NoMidiLayer "the ALSA sequencer is loaded here and cannot be hidden (no unshare)"
fi

# 2. Where the virtual machine left the sequencer out: first the sequencer
#    alone, with no client of its own (no "Midi Through"), and a JACK server.
jack_started=
start_jack() {
  if [ -z "$jack_started" ] && { [ -z "${JACK_DEFAULT_SERVER:-}" ] || ! tembro_jack_answers; }; then
    if tembro_start_jack; then
      jack_started=1
    else
      result FAIL jack-server "the private JACK server did not start"
    fi
  fi
}
if [ -n "${TEMBRO_ALSA_LOAD:-}" ]; then
  # (Left out when TEMBRO_ALSA_ONLY picks the cases, see below.)
  if [ -z "${TEMBRO_ALSA_ONLY:-}" ]; then
    if ! "$TEMBRO_ALSA_LOAD" bare; then
      result FAIL load-alsa "$TEMBRO_ALSA_LOAD bare failed"
      exit 1
    fi
    start_jack
    run_gtest 'bare-sequencer/' 'AlsaAlone.*:AlsaPlayer.AlsaIsChosen*:AlsaPlayer.ClientAndPort*'
  fi
  if ! "$TEMBRO_ALSA_LOAD"; then
    result FAIL load-alsa "$TEMBRO_ALSA_LOAD failed"
    exit 1
  fi
fi
if ! tembro_alsa_usable; then
  result FAIL alsa-sequencer "/dev/snd/seq is missing or does not open for reading and writing"
  exit 1
fi

# TEMBRO_ALSA_ONLY=FILTER runs only those cases of app_alsa_test, on the whole
# sequencer with a JACK server beside it (scripts/test runs the ALSA driver's
# cases so under ThreadSanitizer).
if [ -n "${TEMBRO_ALSA_ONLY:-}" ]; then
  start_jack
  run_gtest '' "$TEMBRO_ALSA_ONLY"
  [ -n "$jack_started" ] && tembro_stop_jack
  exit 0
fi

# 3. ALSA with a JACK server beside it; then the ALSA driver's cases again
#    under ThreadSanitizer, on the same sequencer.
# AlsaTimingFigures.* take figures for benchmarking and skip unless
# TEMBRO_ALSA_FIGURES=1 (see bench/README.md): left out otherwise, as a skip
# here counts as a failure.
start_jack
main_filter='-NoMidiLayer.*:PulseSound.*:CardSound.*'
[ "${TEMBRO_ALSA_FIGURES:-}" = 1 ] || main_filter+=':AlsaTimingFigures.*'
run_gtest '' "$main_filter"
if [ -n "$tsan_build" ]; then
  use_build "$tsan_build"
  run_gtest 'tsan/' "${TEMBRO_ALSA_TSAN_ONLY:-AlsaDriver.*}"
  use_build "$build"
fi

# 4. The built-in synthesizer through a PulseAudio server of each test's own,
#    then, with the loopback sound card loaded, through ALSA's default device.
run_gtest '' 'PulseSound.*'
if [ -n "${TEMBRO_ALSA_LOAD:-}" ] && ! "$TEMBRO_ALSA_LOAD" card; then
  result FAIL load-alsa "$TEMBRO_ALSA_LOAD card failed"
else
  run_gtest '' 'CardSound.*'
fi

# 5. The README's recipe "FluidSynth on the ALSA sequencer", and its word on
#    autoconnect, with the player running. FluidSynth's sound goes to the JACK
#    server here ("-a jack" for the README's "-a pulseaudio": no sound server).
readme=$root/README.md
. "$root/tests/readme/recipes.sh"
alsa_recipe() {
  local logs
  logs=$(mktemp -d)
  QT_QPA_PLATFORM=offscreen "$build/tembro" >"$logs/tembro.log" 2>&1 &
  pids+=("$!")
  # "client 128: 'Tembro' [type=user,...]" and its port "    0 'Tembro          '"
  client_of() { aconnect -l | sed -n "s/^client \([0-9]*\): '$1.*/\1/p" | head -n 1; }
  has_client() { [ -n "$(client_of "$1")" ]; }
  wait_until 60 has_client Tembro || fail "no ALSA client Tembro"
  local tembro
  tembro=$(client_of Tembro)
  aconnect -l | grep -A1 "^client $tembro: 'Tembro'" | grep -q "^ *0 'Tembro *'" ||
    fail "Tembro's port 0 is not called Tembro: $(aconnect -l)"

  local cmd='fluidsynth -a pulseaudio -m alsa_seq -is &'
  readme_has "$cmd"
  readme_has 'aconnect -l'
  readme_has 'aconnect 128:0 129:0'
  fluidsynth -a jack -m alsa_seq -is >"$logs/fluidsynth.log" 2>&1 &
  local fs=$!
  pids+=("$fs")
  wait_until 60 has_client 'FLUID Synth (' || fail "no ALSA client 'FLUID Synth (...)'"
  local synth
  synth=$(client_of 'FLUID Synth (')
  aconnect "$tembro:0" "$synth:0" || fail "aconnect $tembro:0 $synth:0 failed"
  aconnect -l | grep -A3 "^client $tembro: 'Tembro'" | grep -q "Connecting To: $synth:0" ||
    fail "not connected: $(aconnect -l)"
  tembro_end_process "$fs"

  # Started after Tembro, FluidSynth connects itself with midi.autoconnect.
  fluidsynth -a jack -m alsa_seq -is -o midi.autoconnect=1 >"$logs/fluidsynth.log" 2>&1 &
  pids+=("$!")
  wait_until 60 has_client 'FLUID Synth (' || fail "autoconnect: no FluidSynth client"
  synth=$(client_of 'FLUID Synth (')
  autoconnected() { aconnect -l | grep -A3 "^client $tembro: 'Tembro'" | grep -q "Connecting To: $synth:0"; }
  wait_until 30 autoconnected ||
    fail "midi.autoconnect=1 did not connect FluidSynth to Tembro: $(aconnect -l)"
  stop_all
  rm -rf "$logs"
}
if ! command -v fluidsynth >/dev/null; then
  result SKIP readme-fluidsynth-alsa "FluidSynth is not installed (scripts/test installs it)"
else
  failures=0
  alsa_recipe
  if [ "$failures" -eq 0 ]; then result PASS readme-fluidsynth-alsa; else result FAIL readme-fluidsynth-alsa; fi
fi

[ -n "$jack_started" ] && tembro_stop_jack
exit 0
