#!/usr/bin/env bash
# The worst cases of a bounding-range filter: rays from one point and long
# parallel diagonals (bench/SegGen.h), where every pair of segments is a
# candidate of the tree's searches. crosslint with its defaults, alternately
# with the peer's --packed --threads=N (on sizes up to BENCH_WORST_PEER_MAX
# only: its time grows with the square of the size), BENCH_RUNS times each;
# medians of wall time and peak memory with the load averages beside them,
# the growth of crosslint's time from the smallest size to the largest, and
# a check that both programs report the same lines.
#
# Environment (defaults in brackets): BENCH_RUNS [3], BENCH_WORST [rays
# diagonals], BENCH_WORST_SIZES [100000 300000], BENCH_WORST_PEER_MAX
# [100000], BENCH_SEED [1], BENCH_BUILD_DIR [build-bench], PEER
# [../shared/bench/peer-rtree], BENCH_JOBS [number of processors].
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${BENCH_RUNS:-3}
kinds=${BENCH_WORST:-"rays diagonals"}
sizes=${BENCH_WORST_SIZES:-"100000 300000"}
peer_max=${BENCH_WORST_PEER_MAX:-100000}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
peer=${PEER:-../shared/bench/peer-rtree}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
cores=$(nproc)
gnu_time=/usr/bin/time
data_dir=bench/data

die() {
  echo "worst.sh: $*" >&2
  exit 1
}
require_gnu_time
have_peer=1
[[ -x $peer ]] || {
  echo "worst.sh: no peer program at $peer; measuring crosslint alone" >&2
  have_peer=0
}

release_build "$build_dir" "$jobs" crosslint gen_segments
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments
mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure NAME COMMAND...: wall time, peak memory and load of one run.
measure() {
  local name=$1
  shift
  local load t0 t1
  load=$(loadavg)
  t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$@" >"$work/out" || die "failed: $*"
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$name.wall"
  tail -n 1 "$work/rss" >>"$work/$name.rss"
  echo "$load" >>"$work/$name.load"
  report_digest "$work/out" >"$work/$name.lines"
}
med() { median <"$work/$1"; }

echo "Machine: $cores cores (nproc); medians of $runs alternating runs"
printf "%-22s %8s %9s %7s  %-16s %9s %7s  %s\n" data wall_s peak_MB B/seg load \
  peer_s ratio same
declare -A wall
for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
    rm -f "$work"/*.wall "$work"/*.rss "$work"/*.load
    with_peer=$((have_peer && n <= peer_max))
    for ((r = 0; r < runs; r++)); do
      measure cl "$crosslint" "$f"
      ((with_peer)) && measure peer "$peer" --packed --threads="$cores" "$f"
    done
    same=-
    if ((with_peer)); then
      same=yes
      cmp -s "$work/cl.lines" "$work/peer.lines" || same=NO
    fi
    w=$(med cl.wall)
    m=$(med cl.rss)
    pw=-
    ratio=-
    if ((with_peer)); then
      pw=$(med peer.wall)
      ratio=$(awk -v a="$w" -v b="$pw" 'BEGIN { printf "%.3f", a / b }')
    fi
    printf "%-22s %8.2f %9.0f %7.0f  %-16s %9s %7s  %s\n" "$kind-$n" "$w" \
      "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" \
      "$(awk -v m="$m" -v n="$n" 'BEGIN { print m * 1024 / n }')" \
      "$(head -n 1 "$work/cl.load")" "$pw" "$ratio" "$same"
    wall[$kind-$n]=$w
    [[ $same == NO ]] && die "crosslint and the peer report other lines on $f"
  done
  first=${sizes%% *}
  last=${sizes##* }
  if [[ $first != "$last" ]]; then
    awk -v k="$kind" -v a="${wall[$kind-$first]}" -v b="${wall[$kind-$last]}" \
      -v f="$first" -v l="$last" \
      'BEGIN { printf "growth %s %s -> %s: %.2f x\n", k, f, l, b / a }'
  fi
done
