# Shared helpers for scripts/test and scripts/run. Source it from the project root.

# Debian packages the build, the tests and the player need.
TEMBRO_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format-14 pkg-config
  libfmt-dev librtmidi-dev libjack-jackd2-dev qt6-base-dev qt6-translations-l10n
  libfluidsynth-dev timgm6mb-soundfont libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  jackd2 xvfb xauth desktop-file-utils appstream binutils-mingw-w64-x86-64
)

# Installs whatever of the given packages is missing: directly as root, with
# sudo elsewhere, or prints the one command to run and fails.
tembro_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Please run as root: apt-get install -y ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks about realtime priority; answer it ahead of time.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo[@]}" debconf-set-selections 2>/dev/null || true
  if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# True when a JACK server answers under the current JACK_DEFAULT_SERVER.
tembro_jack_answers() {
  timeout 5 jack_lsp >/dev/null 2>&1
}

# JACK's registry holds eight servers, and one that was killed stays listed.
# With no server running on the machine, nothing in it is alive: it and the
# servers' leftover segments are removed, so the next server can register.
tembro_forget_dead_jack_servers() {
  if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack_* 2>/dev/null || true
  fi
}

# Starts a private JACK server (dummy driver, no realtime) under a unique name
# (or NAME), exports JACK_DEFAULT_SERVER for it and records its pid in
# TEMBRO_JACK_PID. Stop it with tembro_stop_jack.
tembro_start_jack() {  # tembro_start_jack [NAME]
  local name=${1:-"tembro-$$-$RANDOM"}
  tembro_forget_dead_jack_servers
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_NO_START_SERVER=1
  # -S (synchronous graph): in the default asynchronous mode a loaded machine
  # makes the server drop or repeat MIDI events between clients.
  jackd -n "$name" -S --no-realtime -d dummy -r 48000 -p 128 >"${TMPDIR:-/tmp}/$name.log" 2>&1 &
  TEMBRO_JACK_PID=$!
  export JACK_DEFAULT_SERVER="$name"
  local i
  for i in $(seq 1 100); do
    if tembro_jack_answers; then
      return 0
    fi
    if ! kill -0 "$TEMBRO_JACK_PID" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "The private JACK server did not start:" >&2
  cat "${TMPDIR:-/tmp}/$name.log" >&2
  return 1
}

# Asks the server to stop and waits up to five seconds; a server that is
# still there then (one with a dead client can take long) is killed.
tembro_stop_jack() {
  if [ -n "${TEMBRO_JACK_PID:-}" ]; then
    local i
    kill "$TEMBRO_JACK_PID" 2>/dev/null || true
    for i in $(seq 1 50); do
      kill -0 "$TEMBRO_JACK_PID" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$TEMBRO_JACK_PID" 2>/dev/null; then
      echo "The private JACK server did not stop within 5 s; killing it." >&2
      kill -KILL "$TEMBRO_JACK_PID" 2>/dev/null || true
    fi
    wait "$TEMBRO_JACK_PID" 2>/dev/null || true
    TEMBRO_JACK_PID=
  fi
}

# What scripts/test needs beyond the build: the ALSA tools and the virtual
# machine that runs the ALSA tests where this machine has no ALSA sequencer
# (scripts/alsa-tests), FluidSynth for the README's recipes, and a PulseAudio
# server with its recorder parec (pulseaudio-utils) and arecord (alsa-utils)
# for the tests that listen to the built-in synthesizer; the tests' second
# SoundFont (FluidR3, beside TimGM6mb), midicsv for the golden streams, and
# ccache and lld for quicker builds.
TEMBRO_TEST_PACKAGES=(alsa-utils fluidsynth qemu-system-x86 busybox-static cpio python3 procps
  pulseaudio pulseaudio-utils dbus libglib2.0-bin fluid-soundfont-gm midicsv ccache lld)

# True when the ALSA sequencer device is there and opens for reading and writing.
tembro_alsa_usable() {
  [ -c /dev/snd/seq ] && { : <>/dev/snd/seq; } 2>/dev/null
}

# Ends a child process of this shell: TERM, up to GRACE seconds (default 5)
# for it to go, then KILL; then reaps it. Never waits longer than that.
tembro_end_process() {  # tembro_end_process PID [GRACE]
  local pid=$1 grace=${2:-5} i
  kill -TERM "$pid" 2>/dev/null || true
  kill -CONT "$pid" 2>/dev/null || true
  for i in $(seq 1 $((grace * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Takes the name NAME out of JACK's registry of servers (it holds 8), where a
# server that ended while a client was going away can stay listed although it
# is gone: a server started under the same name takes the entry over, and
# stopped at once, with no client, it leaves the registry. Harmless when NAME
# is not listed.
tembro_forget_jack() {
  local name=$1 pid i
  JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" --no-realtime -d dummy -r 48000 -p 128 >/dev/null 2>&1 &
  pid=$!
  for i in $(seq 1 50); do
    JACK_DEFAULT_SERVER=$name tembro_jack_answers && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tembro_end_process "$pid"
}
