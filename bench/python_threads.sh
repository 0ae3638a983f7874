#!/usr/bin/env bash
# Benchmarks BENCH_CALLS tarvo.check calls at once on as many Python threads
# against the same calls one after the other, on a random file of
# BENCH_SIZE segments: each measure is one process, serial and concurrent
# runs alternate, and the machine's load (/proc/loadavg) is printed beside
# each. Prints the medians and the speed-up, and checks that every call
# found the same records.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs of each [5]
#   BENCH_SIZE        number of segments [1000000]
#   BENCH_CALLS       checks per run [4]
#   BENCH_CHECK_JOBS  threads of each check, tarvo.check's jobs [1]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-5}
n=${BENCH_SIZE:-1000000}
calls=${BENCH_CALLS:-4}
check_jobs=${BENCH_CHECK_JOBS:-1}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data

die() {
  echo "python_threads.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
[[ $calls =~ ^[1-9][0-9]*$ ]] || die "BENCH_CALLS must be a positive number"

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" gen_segments tarvo
gen=$build_dir/bench/gen_segments
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
site=$build_dir/python/site
ls "$site"/tarvo/_tarvo*.so >/dev/null 2>&1 || die "the Python module was not built"

mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

f=$data_dir/random-$n.txt
generate_file random "$n" "$f"
# The array is read once and kept beside the file; not timed.
PYTHONPATH=$site:bench "$python" bench/python_threads.py "$f" serial 1 \
  "$check_jobs" >/dev/null

echo "==== $f: $runs runs of each, $calls checks of jobs=$check_jobs per run"
records=
for ((r = 1; r <= runs; r++)); do
  for mode in serial concurrent; do
    load=$(loadavg)
    PYTHONPATH=$site:bench "$python" bench/python_threads.py "$f" "$mode" \
      "$calls" "$check_jobs" >"$work/out" || die "the $mode run failed"
    head -n 1 "$work/out" >>"$work/$mode.s"
    got=$(tail -n 1 "$work/out")
    [[ -z $records ]] && records=$got
    [[ $got == "$records" ]] || die "$mode run found $got, an earlier run $records"
    echo "$load" >>"$work/$mode.load"
    printf '  run %d: %-10s %ss  (load %s)\n' "$r" "$mode" \
      "$(tail -n 1 "$work/$mode.s")" "$load"
  done
done
s=$(median <"$work/serial.s") c=$(median <"$work/concurrent.s")
speedup=$(awk -v s="$s" -v c="$c" 'BEGIN { printf "%.2f", s / c }')
table=$work/table.md
{
  echo "| data | segments | calls | jobs per call | serial s | concurrent s | speed-up | load before the runs |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|"
  printf '| random | %s | %s | %s | %.2f | %.2f | %s | %s ... %s |\n' "$n" \
    "$calls" "$check_jobs" "$s" "$c" "$speedup" "$(head -n 1 "$work/serial.load")" \
    "$(tail -n 1 "$work/concurrent.load")"
} >"$table"

echo
per_call=${records#records }
echo "Medians of $runs runs; wall time of the $calls calls, timed inside Python;" \
  "${per_call%% *} records per call."
echo
cat "$table"
cp "$table" "$build_dir/bench-python-threads.md"
echo
echo "Table saved in $build_dir/bench-python-threads.md"
