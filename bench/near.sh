#!/usr/bin/env bash
# Benchmarks the near-miss search: whole runs of `crosslint --near=D FILE >
# out` against `crosslint FILE > out`, alternately, on generated segment
# files. Prints medians of wall time and peak memory, the ratios to the run
# without the search and the near misses found, and fails when a time ratio
# exceeds BENCH_LIMIT.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per variant and file [5]
#   BENCH_SIZES       numbers of segments [1000000]
#   BENCH_KINDS       data kinds, road and/or random [road]
#   BENCH_NEAR        near distances [1000 3000]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_LIMIT       largest time ratio to the run without --near [1.3]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-1000000}
kinds=${BENCH_KINDS:-road}
distances=${BENCH_NEAR:-"1000 3000"}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
limit=${BENCH_LIMIT:-1.3}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data
gnu_time=/usr/bin/time

die() {
  echo "near.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
for d in $distances; do
  [[ $d =~ ^[1-9][0-9]*$ ]] || die "BENCH_NEAR holds '$d', not a distance"
done
require_gnu_time

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs"
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments

mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


# The variants: "off" without the search, then one per distance.
variants="off"
for d in $distances; do variants="$variants $d"; done

table=$work/table.md
{
  echo "| data | segments | near | wall s | ratio | peak MB | ratio | undershoots | overshoots |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|---:|"
} >"$table"
failed=0

for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
    echo "==== $f: $runs runs of each variant"
    rm -f "$work"/*.wall "$work"/*.rss "$work"/*.count
    # One untimed run first, so that the first variant does not pay for
    # reading the file into the page cache.
    "$crosslint" "$f" >/dev/null 2>&1 || die "failed: $f"
    for ((r = 1; r <= runs; r++)); do
      for v in $variants; do
        args=()
        [[ $v == off ]] || args=(--near="$v")
        t0=$EPOCHREALTIME
        "$gnu_time" -f %M -o "$work/rss" "$crosslint" "${args[@]}" "$f" \
          >"$work/out" 2>/dev/null || die "failed: ${args[*]} $f"
        t1=$EPOCHREALTIME
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' \
          >>"$work/$v.wall"
        tail -n 1 "$work/rss" >>"$work/$v.rss"
        # grep -c prints 0 and fails when there is none.
        echo "$(grep -c '^Undershoot:' "$work/out" || true)" \
          "$(grep -c '^Overshoot:' "$work/out" || true)" >"$work/$v.count"
      done
      printf '  run %d:' "$r"
      for v in $variants; do printf ' %s %ss' "$v" "$(tail -n 1 "$work/$v.wall")"; done
      printf '\n'
    done
    bw=$(median <"$work/off.wall") br=$(median <"$work/off.rss")
    for v in $variants; do
      w=$(median <"$work/$v.wall") m=$(median <"$work/$v.rss")
      wr=$(awk -v a="$w" -v b="$bw" 'BEGIN { printf "%.2f", a / b }')
      mr=$(awk -v a="$m" -v b="$br" 'BEGIN { printf "%.2f", a / b }')
      read -r under over <"$work/$v.count"
      printf '| %s | %s | %s | %.2f | %s | %.0f | %s | %s | %s |\n' "$kind" \
        "$n" "$v" "$w" "$wr" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" \
        "$mr" "$under" "$over" >>"$table"
      if awk -v r="$wr" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
        echo "  --near=$v takes $wr x the run without it, more than $limit" >&2
        failed=1
      fi
    done
  done
done

echo
echo "Medians of $runs runs; wall time of the whole process, peak resident memory."
echo
cat "$table"
cp "$table" "$build_dir/bench-near.md"
echo
echo "Table saved in $build_dir/bench-near.md"
exit $failed
