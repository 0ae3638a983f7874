#!/usr/bin/env bash
# Benchmarks tarvo.check on a numpy array against `crosslint --format=csv`
# on the same segments as a file, without the reading: crosslint's whole
# run minus seglist_read's (its reader alone, also a whole process), against
# the time of the check() call, which converts the array, builds the tree,
# analyses and returns the records as numpy arrays. Runs alternate; prints
# the medians and the ratio, and fails when it exceeds BENCH_LIMIT.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs of each [5]
#   BENCH_SIZES       numbers of segments [1000000]
#   BENCH_KINDS       data kinds, road and/or random [road random]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_LIMIT       largest ratio of check() to crosslint [1.1]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-1000000}
kinds=${BENCH_KINDS:-road random}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
limit=${BENCH_LIMIT:-1.1}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data

die() {
  echo "python_check.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" crosslint seglist_read gen_segments tarvo
crosslint=$build_dir/examapps/crosslint/crosslint
reader=$build_dir/bench/seglist_read
gen=$build_dir/bench/gen_segments
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
site=$build_dir/python/site
ls "$site"/tarvo/_tarvo*.so >/dev/null 2>&1 || die "the Python module was not built"

mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


wall() {
  local t0=$EPOCHREALTIME
  "$@" >"$work/out" 2>/dev/null || die "failed: $*"
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}

table=$work/table.md
{
  echo "| data | segments | records | crosslint csv s | reading s | crosslint minus reading s | check() s | ratio |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"
failed=0

for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
    echo "==== $f: $runs runs of each"
    rm -f "$work"/*.s
    for ((r = 1; r <= runs; r++)); do
      wall "$crosslint" --format=csv "$f" >>"$work/crosslint.s"
      records=$(($(wc -l <"$work/out") - 1))
      wall "$reader" "$f" >>"$work/reading.s"
      # One check per process, so that every run starts as crosslint does.
      PYTHONPATH=$site "$python" bench/python_check.py "$f" 1 >"$work/py"
      head -n 1 "$work/py" >>"$work/check.s"
      [[ $(tail -n 1 "$work/py") == "records $records" ]] ||
        die "check() found $(tail -n 1 "$work/py"), crosslint $records records"
      printf '  run %d: crosslint %ss, reading %ss, check() %ss\n' "$r" \
        "$(tail -n 1 "$work/crosslint.s")" "$(tail -n 1 "$work/reading.s")" \
        "$(tail -n 1 "$work/check.s")"
    done
    c=$(median <"$work/crosslint.s") rd=$(median <"$work/reading.s")
    p=$(median <"$work/check.s")
    ratio=$(awk -v p="$p" -v c="$c" -v r="$rd" 'BEGIN { printf "%.2f", p / (c - r) }')
    printf '| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %s |\n' "$kind" "$n" \
      "$records" "$c" "$rd" "$(awk -v c="$c" -v r="$rd" 'BEGIN { print c - r }')" \
      "$p" "$ratio" >>"$table"
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
      echo "  check() takes $ratio x crosslint without reading, more than $limit" >&2
      failed=1
    fi
  done
done

echo
echo "Medians of $runs runs; wall times of whole processes, check() timed inside Python."
echo
cat "$table"
cp "$table" "$build_dir/bench-python.md"
echo
echo "Table saved in $build_dir/bench-python.md"
exit $failed
