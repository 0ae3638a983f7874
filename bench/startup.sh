#!/usr/bin/env bash
# Start-up cost: the wall time of crosslint on a tiny segment file, which is
# mostly the loading of the program and its libraries (GIS formats are
# loaded only when used). With STARTUP_BASELINE=PATH, another build of
# crosslint (an earlier commit's, say) is measured too, batch by batch in
# turn with this one, so that both see the same load; /proc/loadavg is shown
# beside each figure.
#
# STARTUP_RUNS runs per batch (default 50), STARTUP_BATCHES batches per
# program (default 10); BENCH_BUILD_DIR the Release tree (default
# build-bench), BENCH_JOBS its build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

die() {
  echo "startup.sh: $*" >&2
  exit 1
}

build=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
runs=${STARTUP_RUNS:-50}
batches=${STARTUP_BATCHES:-10}
baseline=${STARTUP_BASELINE:-}
[[ -z $baseline || -x $baseline ]] || die "STARTUP_BASELINE=$baseline is no program"

echo "==== Building crosslint (Release) in $build"
release_build "$build" "$jobs" crosslint
program=$build/examapps/crosslint/crosslint

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tiny=$scratch/tiny.txt
printf '(0,0),(10,10)\n(0,10),(10,0)\n(5,0),(5,10)\n' >"$tiny"

# batch EXE: the mean wall time of one run, in milliseconds, over a batch.
batch() {
  local exe=$1 i t0 t1
  t0=$EPOCHREALTIME
  for ((i = 0; i < runs; ++i)); do
    "$exe" "$tiny" >"$scratch/out"
  done
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v n="$runs" 'BEGIN { printf "%.3f\n", (b - a) * 1000 / n }'
}

load() { cut -d' ' -f1 /proc/loadavg; }

names=(this)
exes=("$program")
if [[ -n $baseline ]]; then
  names+=(baseline)
  exes+=("$baseline")
fi
echo "==== Start-up: ms per run on a 3-segment file, $runs runs a batch"
for exe in "${exes[@]}"; do batch "$exe" >/dev/null; done  # warm the caches
declare -A times
for ((b = 1; b <= batches; ++b)); do
  line="batch $b:"
  for i in "${!exes[@]}"; do
    t=$(batch "${exes[$i]}")
    times[${names[$i]}]+="$t"$'\n'
    line+=$(printf '  %s %7.3f ms (load %s)' "${names[$i]}" "$t" "$(load)")
  done
  echo "$line"
done
for name in "${names[@]}"; do
  printf '%-9s median %.3f ms per run\n' "$name" \
    "$(printf '%s' "${times[$name]}" | median)"
done
