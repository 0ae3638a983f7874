#!/usr/bin/env bash
# crosslint's thread counts and tree builds against the peer's three modes.
#
# On every generated file, alternately and BENCH_RUNS times each:
#   crosslint (defaults: packed, all cores)  vs  peer --packed --threads=N
#   crosslint --jobs=1 (packed)              vs  peer --packed
#   crosslint --jobs=1 --build=insert        vs  peer --quadratic
# with medians of wall time, peak resident memory (and per segment), the
# build and analysis phase times and the ratios; then the analysis phase of
# crosslint for 1, 2, 4, 8 and all cores with its speedup over one thread;
# and the growth of the default run's wall time from the smallest size to
# the largest. The reports of all six runs must have the same lines.
#
# The same for the real data of BENCH_REAL (GSHHG sets, made by
# bench/make_gshhg.sh from the Debian packages gmt and gmt-gshhg-full,
# installed when root; skipped with a message otherwise).
#
# Environment (defaults in brackets): BENCH_RUNS [5], BENCH_SIZES
# [1000000 3000000], BENCH_KINDS [road random], BENCH_REAL [gshhg-h gshhg-f],
# BENCH_SEED [1], BENCH_BUILD_DIR [build-bench], PEER
# [../shared/bench/peer-rtree], BENCH_JOBS [number of processors].
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-"1000000 3000000"}
kinds=${BENCH_KINDS-"road random"}
real=${BENCH_REAL-"gshhg-h gshhg-f"}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
peer=${PEER:-../shared/bench/peer-rtree}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
cores=$(nproc)
gnu_time=/usr/bin/time
data_dir=bench/data

die() {
  echo "scale.sh: $*" >&2
  exit 1
}
[[ -x $peer ]] || die "no peer program at $peer (set PEER)"

release_build "$build_dir" "$jobs"
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments
mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND...: wall, peak memory and phase times of one run.
measure() {
  local name=$1
  shift
  local t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$@" >"$work/out" || die "failed: $*"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$name.wall"
  tail -n 1 "$work/rss" >>"$work/$name.rss"
  timing "$work/out" "records inserted in" >>"$work/$name.build"
  timing "$work/out" "Segment incidences processed in" >>"$work/$name.analysis"
  report_digest "$work/out" >"$work/$name.lines"
}
med() { median <"$work/$1"; }

declare -A default_wall
names="cl_default peer_threads cl_jobs1 peer_packed cl_insert peer_quadratic"
echo "Machine: $cores cores (nproc); medians of $runs alternating runs"

# compare FILE N: the six runs on FILE of N segments, then the analysis
# phase by thread count.
compare() {
  local f=$1 n=$2
  rm -f "$work"/*.wall "$work"/*.rss "$work"/*.build "$work"/*.analysis
  for ((r = 0; r < runs; r++)); do
    measure cl_default "$crosslint" "$f"
    measure peer_threads "$peer" --packed --threads="$cores" "$f"
    measure cl_jobs1 "$crosslint" --jobs=1 "$f"
    measure peer_packed "$peer" --packed "$f"
    measure cl_insert "$crosslint" --jobs=1 --build=insert "$f"
    measure peer_quadratic "$peer" --quadratic "$f"
  done
  for name in $names; do
    cmp -s "$work/cl_insert.lines" "$work/$name.lines" ||
      die "$name gives other report lines than crosslint --jobs=1 --build=insert on $f"
  done
  echo
  echo "== $f ($n segments)"
  printf "%-34s %8s %9s %7s %8s %9s %7s\n" run wall_s peak_MB B/seg build_s analysis_s ratio
  row() {
    local name=$1 label=$2 peer_name=$3
    local w m
    w=$(med "$name.wall")
    m=$(med "$name.rss")
    local ratio="-"
    [[ -n $peer_name ]] && ratio=$(awk -v a="$w" -v b="$(med "$peer_name.wall")" 'BEGIN { printf "%.2f", a / b }')
    printf "%-34s %8.2f %9.0f %7.0f %8s %9s %7s\n" "$label" "$w" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" \
      "$(awk -v m="$m" -v n="$n" 'BEGIN { print m * 1024 / n }')" \
      "$(med "$name.build")" "$(med "$name.analysis")" "$ratio"
  }
  row cl_default "crosslint (defaults)" peer_threads
  row peer_threads "peer --packed --threads=$cores" ""
  row cl_jobs1 "crosslint --jobs=1" peer_packed
  row peer_packed "peer --packed" ""
  row cl_insert "crosslint --jobs=1 --build=insert" peer_quadratic
  row peer_quadratic "peer --quadratic" ""

  echo "analysis phase by thread count (speedup over --jobs=1, efficiency):"
  rm -f "$work"/j*.analysis
  local counts="1 2 4 8 $cores" j a one
  for ((r = 0; r < runs; r++)); do
    for j in $counts; do
      (( j <= cores )) || continue
      "$crosslint" --jobs="$j" "$f" >"$work/out"
      timing "$work/out" "Segment incidences processed in" >>"$work/j$j.analysis"
    done
  done
  one=$(med j1.analysis)
  for j in $counts; do
    (( j <= cores )) || continue
    a=$(med "j$j.analysis")
    awk -v j="$j" -v a="$a" -v o="$one" \
      'BEGIN { printf "  jobs=%-3d %7.2f s  speedup %5.2f  efficiency %.2f\n", j, a, o / a, o / a / j }'
  done
}

for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
    compare "$f" "$n"
    default_wall[$kind-$n]=$(med cl_default.wall)
  done
  first=${sizes%% *}
  last=${sizes##* }
  if [[ $first != "$last" ]]; then
    awk -v k="$kind" -v a="${default_wall[$kind-$first]}" -v b="${default_wall[$kind-$last]}" \
      -v f="$first" -v l="$last" 'BEGIN { printf "growth %s %s -> %s (defaults): %.2f x\n", k, f, l, b / a }'
  fi
done
for f in $(gshhg_files scale.sh $real); do
  compare "$f" "$(grep -c '^(' "$f")"
done
