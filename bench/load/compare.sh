#!/usr/bin/env bash
# Usage: bench/load/compare.sh [BUILD_DIR] [RUNS]
#
# Builds tembro-dump and the file generator in Release in BUILD_DIR (default
# build/bench-load), writes the generated files (10 thousand, 1 million and 10
# million events, and 1 million events of which 100 thousand are tempo
# changes), then times the whole load in one process, `tembro-dump --summary
# FILE`, against `midicsv FILE /dev/null` (Debian's midicsv, which only decodes
# and prints), the two run alternately RUNS times (default 7). Prints the
# median wall times and their ratio, the median CPU times (user + system) and
# their ratio (steadier than wall time on a busy machine), and the peak
# resident memory of the load, also per event beyond the file's own size.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench-load}
runs=${2:-7}

command -v midicsv >/dev/null || { echo "midicsv is missing (apt-get install midicsv)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMBRO_GUI=OFF -DTEMBRO_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j2 --target tembro-dump tembro-gen-smf >/dev/null
dump=$build/tools/dump/tembro-dump
gen=$build/bench/load/tembro-gen-smf
files=$build/bench-load-files
mkdir -p "$files"

# name events tempo-changes
sizes=("10k 10000 40" "1M 1000000 40" "1M-100k-tempo 1000000 100000" "10M 10000000 40")
for s in "${sizes[@]}"; do
  set -- $s
  [ -f "$files/$1.mid" ] || "$gen" "$files/$1.mid" "$2" "$3" >/dev/null
done

# run_once OUT CMD...: wall microseconds, peak KB and CPU seconds of one run,
# appended to OUT.
run_once() {
  local out=$1 stats
  shift
  stats=$(mktemp)
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$stats" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(awk '{printf "%d %.3f", $1, $2 + $3}' "$stats")" >>"$out"
  rm -f "$stats"
}

# median FILE COLUMN
median() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

printf "%-14s %9s %6s %10s %10s %6s %9s %9s %6s %8s %8s\n" file events MB "tembro ms" "midicsv ms" ratio \
  "tembro s" "midicsv s" ratio "peak MB" "B/event"
for s in "${sizes[@]}"; do
  set -- $s
  f=$files/$1.mid
  ours=$(mktemp)
  theirs=$(mktemp)
  for _ in $(seq "$runs"); do
    run_once "$ours" "$dump" --summary "$f"
    run_once "$theirs" midicsv "$f" /dev/null
  done
  events=$("$dump" --summary "$f" | awk '/^events:/ {print $2}')
  size=$(stat -c %s "$f")
  ours_us=$(median "$ours" 1)
  theirs_us=$(median "$theirs" 1)
  peak_kb=$(median "$ours" 2)
  ours_cpu=$(median "$ours" 3)
  theirs_cpu=$(median "$theirs" 3)
  awk -v n="$1" -v e="$events" -v sz="$size" -v a="$ours_us" -v b="$theirs_us" -v p="$peak_kb" \
    -v ca="$ours_cpu" -v cb="$theirs_cpu" \
    'BEGIN { printf "%-14s %9d %6.1f %10.1f %10.1f %6.2f %9.3f %9.3f %6.2f %8.1f %8.1f\n",
             n, e, sz / 1e6, a / 1000, b / 1000, a / b, ca, cb, (cb > 0 ? ca / cb : 0),
             p / 1024, (p * 1024 - sz) / e }'
  rm -f "$ours" "$theirs"
done
echo "(medians of $runs runs each, alternating; B/event = (peak - file size) / listed events;"
echo " load average now: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
