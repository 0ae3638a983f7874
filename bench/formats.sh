#!/usr/bin/env bash
# Benchmarks the output formats: whole runs of `crosslint --format=F FILE >
# out` for every format against the text run, alternately, on generated
# segment files. Prints medians of wall time and peak memory, the output
# sizes and the ratios to the text run, and fails when a format's time ratio
# exceeds BENCH_LIMIT.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per format and file [5]
#   BENCH_SIZES       numbers of segments [1000000]
#   BENCH_KINDS       data kinds, road and/or random [random]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_LIMIT       largest time ratio to the text run [1.5]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-1000000}
kinds=${BENCH_KINDS:-random}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
limit=${BENCH_LIMIT:-1.5}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data
gnu_time=/usr/bin/time
formats="text csv geojson geojsonseq"

die() {
  echo "formats.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
require_gnu_time

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs"
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments

mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


table=$work/table.md
{
  echo "| data | segments | format | wall s | ratio to text | peak MB | ratio to text | output MB |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|"
} >"$table"
failed=0

for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
    echo "==== $f: $runs runs of each format"
    rm -f "$work"/*.wall "$work"/*.rss
    for ((r = 1; r <= runs; r++)); do
      for fmt in $formats; do
        t0=$EPOCHREALTIME
        "$gnu_time" -f %M -o "$work/rss" "$crosslint" --format="$fmt" "$f" \
          >"$work/out" 2>/dev/null || die "failed: --format=$fmt $f"
        t1=$EPOCHREALTIME
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' \
          >>"$work/$fmt.wall"
        tail -n 1 "$work/rss" >>"$work/$fmt.rss"
        stat -c %s "$work/out" >"$work/$fmt.size"
      done
      printf '  run %d:' "$r"
      for fmt in $formats; do printf ' %s %ss' "$fmt" "$(tail -n 1 "$work/$fmt.wall")"; done
      printf '\n'
    done
    tw=$(median <"$work/text.wall") tr=$(median <"$work/text.rss")
    for fmt in $formats; do
      w=$(median <"$work/$fmt.wall") m=$(median <"$work/$fmt.rss")
      wr=$(awk -v a="$w" -v b="$tw" 'BEGIN { printf "%.2f", a / b }')
      mr=$(awk -v a="$m" -v b="$tr" 'BEGIN { printf "%.2f", a / b }')
      printf '| %s | %s | %s | %.2f | %s | %.0f | %s | %.0f |\n' "$kind" "$n" \
        "$fmt" "$w" "$wr" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" "$mr" \
        "$(awk -v s="$(cat "$work/$fmt.size")" 'BEGIN { print s / 1048576 }')" \
        >>"$table"
      if awk -v r="$wr" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
        echo "  $fmt takes $wr x the text run, more than $limit" >&2
        failed=1
      fi
    done
  done
done

echo
echo "Medians of $runs runs; wall time of the whole process, peak resident memory."
echo
cat "$table"
cp "$table" "$build_dir/bench-formats.md"
echo
echo "Table saved in $build_dir/bench-formats.md"
exit $failed
