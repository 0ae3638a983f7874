#!/usr/bin/env bash
# Benchmarks crosslint against the peer program on generated segment files,
# on worst cases of a bounding-range filter and on real shorelines.
#
# Builds a Release tree with the benchmarks, generates the data files into
# bench/data/ when they are missing, then runs on every file, alternately and
# BENCH_RUNS times each: crosslint, the peer with the quadratic split and
# packed, seglist_read (crosslint's reader alone) and the peer's parse-only
# mode. It prints medians of wall time and peak memory, crosslint's own
# timing lines, and the ratios to the peer, and checks that both programs
# give the same counts and the same multiset of report lines.
#
# Then the packing comparison: on every file, alternately, packed_analysis
# (crosslint's run on a tree packed by loadRecords) and the peer's --packed
# mode, their build ("records inserted in") and analysis ("Segment
# incidences processed in") medians and ratios, the same check of the
# reports, and packed_analysis's build time on more threads.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per program and file [5]
#   BENCH_SIZES       numbers of segments [100000 1000000 3000000]
#   BENCH_KINDS       data kinds, road and/or random [road random]
#   BENCH_WORST       worst-case kinds, rays and/or diagonals [rays diagonals]
#   BENCH_WORST_SIZES their numbers of segments [10000 30000]
#   BENCH_REAL        real data, gshhg-h and/or gshhg-f [gshhg-h gshhg-f]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_PEER        the peer program [../shared/bench/peer-rtree]
#   BENCH_MICRO       1 also runs the microbenchmarks [0]
#   BENCH_JOBS        parallel build jobs [number of processors]
#   BENCH_MAIN        1 runs crosslint against the peer's quadratic mode [1]
#   BENCH_PACKED      1 runs the packing comparison [1]
#   BENCH_THREADS     thread counts of the packing speedup [2 4 8]; counts
#                     above the number of processors are left out
#
# Quick run: BENCH_RUNS=1 BENCH_SIZES=100000 bench/compare.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-"100000 1000000 3000000"}
kinds=${BENCH_KINDS-"road random"}
worst=${BENCH_WORST-"rays diagonals"}
worst_sizes=${BENCH_WORST_SIZES:-"10000 30000"}
real=${BENCH_REAL-"gshhg-h gshhg-f"}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
peer=${BENCH_PEER:-../shared/bench/peer-rtree}
micro=${BENCH_MICRO:-0}
main=${BENCH_MAIN:-1}
packed=${BENCH_PACKED:-1}
thread_counts=${BENCH_THREADS:-"2 4 8"}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data
gnu_time=/usr/bin/time

die() {
  echo "compare.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
require_gnu_time
have_peer=1
if [[ ! -x $peer ]]; then
  echo "compare.sh: no peer program at $peer; measuring crosslint alone" >&2
  have_peer=0
fi

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs"
crosslint=$build_dir/examapps/crosslint/crosslint
reader=$build_dir/bench/seglist_read
packer=$build_dir/bench/packed_analysis
gen=$build_dir/bench/gen_segments

# The files measured, as "NAME FILE" lines.
files=$(mktemp)
mkdir -p "$data_dir"
generate() {
  local kind=$1 n=$2 f=$data_dir/$1-$2.txt
  generate_file "$kind" "$n" "$f"
  echo "$kind $n $f" >>"$files"
}
for kind in $kinds; do
  for n in $sizes; do generate "$kind" "$n"; done
done
for kind in $worst; do
  for n in $worst_sizes; do generate "$kind" "$n"; done
done

# The real data, when gmt and its full-resolution coastlines are there (or
# can be installed).
for f in $(gshhg_files compare.sh $real); do
  echo "$(basename "$f" .txt) - $f" >>"$files"
done

work=$(mktemp -d)
trap 'rm -rf "$work" "$files"' EXIT

# measure NAME OUT COMMAND...: runs the command with standard output in OUT
# and appends its wall time (s) and peak memory (KiB) to NAME.wall, NAME.rss.
measure() {
  local name=$1 out=$2
  shift 2
  local t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$@" >"$out" || die "failed: $*"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' \
    >>"$work/$name.wall"
  tail -n 1 "$work/rss" >>"$work/$name.rss"
}

report_lines() {
  grep -E '^(Inner crossing|Partial coalescence|Duplicity|Free end): |^\?\?\?$' \
    "$1" | LC_ALL=C sort || true
}

count_lines() {
  grep -E '^[0-9]+ (segments in segment list|records inserted|records removed)|^Singularities found|^No singularity' \
    "$1" | sed 's/ in [0-9.]* seconds$//' || true
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (b + 0 > 0 && a != "nan" && b != "nan") printf "%.2f", a / b;
    else printf "-" }'
}
seconds() { awk -v v="$1" 'BEGIN { if (v == "nan") print "-"; else printf "%.2f", v }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "-"; else printf "%.0f", k / 1024 }'; }

table=$work/table.md
{
  echo "| data | segments | crosslint s | peer s | ratio | peer packed s | ratio | crosslint MB | peer MB | ratio | insertion s (crosslint / peer) | incidences s (crosslint / peer) | reading s (seglist_read / peer parse-only) | ratio | same report |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
} >"$table"
scaling=$work/scaling
touch "$scaling"
all_same=1

# Runs that take their input from the file only: the loop's list is on fd 3.
while read -r kind n f <&3; do
  ((main)) || continue
  echo "==== $f: $runs runs each"
  rm -f "$work"/*.wall "$work"/*.rss "$work"/*.ins "$work"/*.inc
  same="-"
  for ((r = 1; r <= runs; r++)); do
    measure cl "$work/cl.out" "$crosslint" "$f"
    timing "$work/cl.out" "records inserted in" >>"$work/cl.ins"
    timing "$work/cl.out" "Segment incidences processed in" >>"$work/cl.inc"
    if ((have_peer)); then
      measure pq "$work/pq.out" "$peer" --quadratic "$f"
      timing "$work/pq.out" "records inserted in" >>"$work/pq.ins"
      timing "$work/pq.out" "Segment incidences processed in" >>"$work/pq.inc"
      measure pk "$work/pk.out" "$peer" --packed "$f"
    fi
    measure rd "$work/rd.out" "$reader" "$f"
    if ((have_peer)); then
      measure pp "$work/pp.out" "$peer" --parse-only "$f"
    fi
    if ((r == 1 && have_peer)); then
      if cmp -s <(count_lines "$work/cl.out") <(count_lines "$work/pq.out") &&
        cmp -s <(report_lines "$work/cl.out") <(report_lines "$work/pq.out"); then
        same=yes
      else
        same=NO
        all_same=0
        echo "  crosslint and the peer differ on $f:" >&2
        diff <(count_lines "$work/cl.out") <(count_lines "$work/pq.out") >&2 || true
        diff <(report_lines "$work/cl.out") <(report_lines "$work/pq.out") |
          head -n 20 >&2 || true
      fi
    fi
    printf '  run %d: crosslint %ss' "$r" "$(tail -n 1 "$work/cl.wall")"
    ((have_peer)) && printf ', peer %ss, peer packed %ss' \
      "$(tail -n 1 "$work/pq.wall")" "$(tail -n 1 "$work/pk.wall")"
    printf '\n'
  done
  segs=$(sed -n 's/^\([0-9]*\) segments in segment list$/\1/p' "$work/cl.out")
  cw=$(median <"$work/cl.wall") cr=$(median <"$work/cl.rss")
  ci=$(median <"$work/cl.ins") cn=$(median <"$work/cl.inc")
  rw=$(median <"$work/rd.wall")
  pw=nan pr=nan pi=- pn=- ppw=nan pkw=nan
  if ((have_peer)); then
    pw=$(median <"$work/pq.wall") pr=$(median <"$work/pq.rss")
    pi=$(median <"$work/pq.ins") pn=$(median <"$work/pq.inc")
    ppw=$(median <"$work/pp.wall") pkw=$(median <"$work/pk.wall")
  fi
  printf '| %s | %s | %.2f | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s / %s | %.2f / %s | %s | %s |\n' \
    "$kind" "$segs" "$cw" "$(seconds "$pw")" "$(ratio "$cw" "$pw")" \
    "$(seconds "$pkw")" "$(ratio "$cw" "$pkw")" \
    "$(mib "$cr")" "$(mib "$pr")" "$(ratio "$cr" "$pr")" \
    "$ci" "$pi" "$cn" "$pn" "$rw" "$(seconds "$ppw")" \
    "$(ratio "$rw" "$ppw")" "$same" >>"$table"
  echo "$kind $n $cw $pw $pkw" >>"$scaling"
done 3<"$files"

if ((main)); then
  echo
  echo "Medians of $runs runs; wall time of the whole process, peak resident memory."
  echo
  cat "$table"
  # growth KIND SMALL LARGE: wall time on LARGE segments against SMALL.
  growth() {
    awk -v kind="$1" -v n1="$2" -v n2="$3" '
      $1 == kind && $2 == n1 { w1 = $3; p1 = $4; k1 = $5 }
      $1 == kind && $2 == n2 { w2 = $3; p2 = $4; k2 = $5 }
      END {
        if (w1 > 0 && w2 != "") {
          printf "\n%s, %d against %d segments: crosslint %.2fx", kind, n2, n1, w2 / w1
          if (p1 != "nan" && p1 > 0) printf ", peer %.2fx", p2 / p1
          if (k1 != "nan" && k1 > 0) printf ", peer packed %.2fx", k2 / k1
          printf "\n"
        }
      }' "$scaling"
  }
  for kind in $kinds; do growth "$kind" 1000000 3000000; done
  for kind in $worst; do growth "$kind" 10000 30000; done
  cp "$table" "$build_dir/bench-results.md"
  echo
  echo "Table saved in $build_dir/bench-results.md"
fi

if [[ $packed == 1 ]]; then
  cores=$(nproc 2>/dev/null || echo 1)
  threads_used=""
  for t in $thread_counts; do
    ((t <= cores)) && threads_used="$threads_used $t"
  done
  ptable=$work/packed.md
  {
    printf '| data | segments | build s (packed_analysis / peer --packed) | ratio | analysis s (packed_analysis / peer --packed) | ratio | same report |'
    for t in $threads_used; do printf ' build s, %s threads (speedup) |' "$t"; done
    printf '\n|---|---:|---:|---:|---:|---:|---|'
    for t in $threads_used; do printf -- '---:|'; done
    printf '\n'
  } >"$ptable"
  for kind in $kinds; do
    for n in $sizes; do
      f=$data_dir/$kind-$n.txt
      echo "==== $f packed: $runs runs each"
      rm -f "$work"/*.ins "$work"/*.inc "$work"/*.wall "$work"/*.rss
      same="-"
      for ((r = 1; r <= runs; r++)); do
        measure pa "$work/pa.out" "$packer" "$f"
        timing "$work/pa.out" "records inserted in" >>"$work/pa.ins"
        timing "$work/pa.out" "Segment incidences processed in" >>"$work/pa.inc"
        if ((have_peer)); then
          measure pk "$work/pk.out" "$peer" --packed "$f"
          timing "$work/pk.out" "records inserted in" >>"$work/pk.ins"
          timing "$work/pk.out" "Segment incidences processed in" >>"$work/pk.inc"
        fi
        for t in $threads_used; do
          measure "pa$t" "$work/pat.out" "$packer" --threads="$t" "$f"
          timing "$work/pat.out" "records inserted in" >>"$work/pa$t.ins"
        done
        if ((r == 1 && have_peer)); then
          if cmp -s <(count_lines "$work/pa.out") <(count_lines "$work/pk.out") &&
            cmp -s <(report_lines "$work/pa.out") <(report_lines "$work/pk.out"); then
            same=yes
          else
            same=NO
            all_same=0
            echo "  packed_analysis and the peer differ on $f" >&2
          fi
        fi
      done
      segs=$(sed -n 's/^\([0-9]*\) segments in segment list$/\1/p' "$work/pa.out")
      ai=$(median <"$work/pa.ins") an=$(median <"$work/pa.inc")
      ki=nan kn=nan
      if ((have_peer)); then
        ki=$(median <"$work/pk.ins") kn=$(median <"$work/pk.inc")
      fi
      {
        printf '| %s | %s | %s / %s | %s | %s / %s | %s | %s |' "$kind" "$segs" \
          "$ai" "$ki" "$(ratio "$ai" "$ki")" "$an" "$kn" "$(ratio "$an" "$kn")" "$same"
        for t in $threads_used; do
          at=$(median <"$work/pa$t.ins")
          printf ' %s (%s) |' "$at" "$(ratio "$ai" "$at")"
        done
        printf '\n'
      } >>"$ptable"
    done
  done
  echo
  echo "Packed trees, medians of $runs runs; the programs' own timing lines."
  echo
  cat "$ptable"
  cp "$ptable" "$build_dir/bench-packed.md"
  echo
  echo "Table saved in $build_dir/bench-packed.md"
fi

if [[ $micro == 1 ]]; then
  echo
  echo "==== Microbenchmarks"
  "$build_dir/bench/tarvo_bench"
  "$build_dir/bench/crosslint_bench"
fi

if ((!all_same)); then
  echo "compare.sh: the reports of crosslint and the peer differ" >&2
  exit 1
fi
