# Helpers for running the README's recipes: source it, then set `readme`.
# Every command is first found, as written, in the README, then run.

failures=0
pids=()

# The player remembers its settings in the configuration folder: the
# recipes run with an empty one of their own.
XDG_CONFIG_HOME=$(mktemp -d "${TMPDIR:-/tmp}/tembro-config.XXXXXX")
export XDG_CONFIG_HOME

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# readme_has CMD: the README holds CMD exactly (on a line of a recipe).
readme_has() {
  grep -qF -- "$1" "$readme" || fail "the README does not hold: $1"
}

# wait_until SECONDS CMD...: runs CMD every 0.2 s until it succeeds; false
# after SECONDS.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}

stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do tembro_end_process "$p"; done
  pids=()
}
