#!/usr/bin/env bash
# crosslint against the peer and against itself on one large file (the full
# GSHHG set by default): alternately and BENCH_RUNS times each,
#   crosslint (defaults)        peer --packed --threads=N
#   crosslint --jobs=1          peer --packed
#   crosslint --jobs=8          seglist_read (the segment reader on one thread)
#   and, when BASELINE names another build of crosslint, its default run.
# Prints the medians of wall time and peak memory (and per segment), the
# build and analysis lines, the load averages at the first run of each, the
# ratios the targets name (defaults / peer threads, --jobs=1 / peer packed,
# --jobs=1 / --jobs=8, defaults / baseline), and fails when a report's lines
# differ from the first run's.
#
# Environment (defaults in brackets): BENCH_FILE [bench/data/gshhg-f.txt,
# made by bench/make_gshhg.sh], BENCH_RUNS [5], BENCH_BUILD_DIR
# [build-bench], PEER [../shared/bench/peer-rtree], BASELINE [none],
# BENCH_JOBS [number of processors].
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${BENCH_RUNS:-5}
build_dir=${BENCH_BUILD_DIR:-build-bench}
peer=${PEER:-../shared/bench/peer-rtree}
baseline=${BASELINE:-}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
cores=$(nproc)
gnu_time=/usr/bin/time

die() {
  echo "limit.sh: $*" >&2
  exit 1
}
require_gnu_time
[[ -x $peer ]] || die "no peer program at $peer (set PEER)"
[[ -z $baseline || -x $baseline ]] || die "no program at $baseline (BASELINE)"
f=${BENCH_FILE:-}
if [[ -z $f ]]; then
  f=$(gshhg_files limit.sh gshhg-f)
  [[ -n $f ]] || die "no data (set BENCH_FILE)"
fi
[[ -s $f ]] || die "no file $f"

release_build "$build_dir" "$jobs" crosslint seglist_read
crosslint=$build_dir/examapps/crosslint/crosslint
reader=$build_dir/bench/seglist_read
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  local name=$1
  shift
  [[ -s $work/$name.load ]] || loadavg >"$work/$name.load"
  local t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$@" >"$work/out" || die "failed: $*"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$name.wall"
  tail -n 1 "$work/rss" >>"$work/$name.rss"
  timing "$work/out" "records inserted in" >>"$work/$name.build"
  timing "$work/out" "Segment incidences processed in" >>"$work/$name.analysis"
  [[ $name == reader ]] && return 0
  report_digest "$work/out" >"$work/lines"
  if [[ -s $work/expected ]]; then
    cmp -s "$work/lines" "$work/expected" || die "$name reports other lines"
  else
    cp "$work/lines" "$work/expected"
  fi
}
med() { median <"$work/$1"; }

n=$(grep -c '^(' "$f")
names="default peer_threads jobs1 peer_packed jobs8 reader"
[[ -n $baseline ]] && names="$names baseline"
for ((r = 0; r < runs; r++)); do
  measure default "$crosslint" "$f"
  measure peer_threads "$peer" --packed --threads="$cores" "$f"
  measure jobs1 "$crosslint" --jobs=1 "$f"
  measure peer_packed "$peer" --packed "$f"
  measure jobs8 "$crosslint" --jobs=8 "$f"
  measure reader "$reader" "$f"
  [[ -n $baseline ]] && measure baseline "$baseline" "$f"
done
echo "== $f ($n segments); $cores cores; medians of $runs alternating runs"
printf "%-32s %8s %9s %7s %8s %10s  %s\n" run wall_s peak_MB B/seg build_s \
  analysis_s "load at first run"
for name in $names; do
  m=$(med "$name.rss")
  printf "%-32s %8.2f %9.0f %7.1f %8s %10s  %s\n" "$name" "$(med "$name.wall")" \
    "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" \
    "$(awk -v m="$m" -v n="$n" 'BEGIN { print m * 1024 / n }')" \
    "$(med "$name.build")" "$(med "$name.analysis")" "$(cat "$work/$name.load")"
done
ratio() {
  awk -v a="$(med "$2")" -v b="$(med "$3")" -v l="$1" \
    'BEGIN { printf "%-40s %.3f\n", l, a / b }'
}
ratio "defaults / peer --packed --threads=$cores" default.wall peer_threads.wall
ratio "--jobs=1 / peer --packed" jobs1.wall peer_packed.wall
ratio "--jobs=1 / --jobs=8 (speedup at 8)" jobs1.wall jobs8.wall
ratio "peak memory defaults / peer threads" default.rss peer_threads.rss
[[ -n $baseline ]] && ratio "defaults / baseline" default.wall baseline.wall
exit 0
