#!/usr/bin/env bash
# Benchmarks fix mode: whole runs of `crosslint --fix=node,dedup -o out
# FILE` against the check alone (`crosslint -o out FILE`), alternately, on
# generated road networks and the GSHHG shorelines; then GRASS's
# `v.in.ogr` and `v.clean tool=break,rmdupl`, timed apart, on the road
# files. Each fixed file is checked: a check of it finds no crossing,
# coalescence or duplicity, and a second fix gives it back byte for byte;
# with BENCH_FIX_CHECK=1 also every vertex's distance to its input segment
# (bench/fix_check.py, slow on large files). Prints the medians with the
# load average beside each and the ratio to the check, and fails when a
# fixed file breaks the guarantee.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per variant and file [3]
#   BENCH_SIZES       road segments [100000 1000000]
#   BENCH_GRASS_SIZES road segments for GRASS [100000 1000000]; empty: none
#   BENCH_GRASS_RUNS  runs of GRASS per file [1]
#   BENCH_REAL_FILES  segment files of real data [bench/data/gshhg-f.txt]
#   BENCH_FIX_CHECK   1: also check the distances [0]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-3}
sizes=${BENCH_SIZES:-"100000 1000000"}
grass_sizes=${BENCH_GRASS_SIZES-"100000 1000000"}
grass_runs=${BENCH_GRASS_RUNS:-1}
real_files=${BENCH_REAL_FILES-bench/data/gshhg-f.txt}
distance_check=${BENCH_FIX_CHECK:-0}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data
python=/usr/bin/python3
[[ -x $python ]] || python=python3

die() {
  echo "fix.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" crosslint gen_segments
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments

mkdir -p "$data_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seconds CMD...: runs CMD with its output discarded and prints its wall
# time in seconds.
seconds() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || die "failed: $*"
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

table=$work/table.md
{
  echo "| data | segments | run | wall s | ratio to the check | load |"
  echo "|---|---:|---|---:|---:|---|"
} >"$table"
failed=0

files=()
for n in $sizes; do
  f=$data_dir/road-$n.txt
  generate_file road "$n" "$f"
  files+=("$f")
done
for f in $real_files; do
  if [[ -s $f ]]; then files+=("$f"); else echo "fix.sh: no $f, left out" >&2; fi
done

for f in "${files[@]}"; do
  n=$(grep -c '^(' "$f" || true)
  echo "==== $f: $runs runs of each"
  "$crosslint" -q -o "$work/check.txt" "$f" || die "failed: $f"
  rm -f "$work"/*.wall "$work"/*.load
  for ((r = 1; r <= runs; r++)); do
    for v in check fix; do
      args=(-q -o "$work/$v.out")
      [[ $v == check ]] || args+=(--fix=node,dedup)
      loadavg >>"$work/$v.load"
      seconds "$crosslint" "${args[@]}" "$f" >>"$work/$v.wall"
    done
    echo "  run $r: check $(tail -n 1 "$work/check.wall")s," \
      "fix $(tail -n 1 "$work/fix.wall")s"
  done
  # The guarantee on what was written.
  "$crosslint" -q -f csv --ignore=free-end -o "$work/recheck.csv" "$work/fix.out"
  if [[ $(wc -l <"$work/recheck.csv") != 1 ]]; then
    echo "  the fixed $f still has records:" >&2
    head -n 5 "$work/recheck.csv" >&2
    failed=1
  fi
  "$crosslint" -q --fix=node,dedup -o "$work/again.out" "$work/fix.out"
  cmp -s "$work/fix.out" "$work/again.out" ||
    { echo "  a second fix of $f changes it" >&2; failed=1; }
  if [[ $distance_check == 1 ]]; then
    "$crosslint" -q --fix=node -o "$work/node.out" "$f"
    "$python" bench/fix_check.py "$f" "$work/node.out" || failed=1
  fi
  cw=$(median <"$work/check.wall")
  for v in check fix; do
    w=$(median <"$work/$v.wall")
    ratio=$(awk -v a="$w" -v b="$cw" 'BEGIN { printf "%.2f", a / b }')
    printf '| %s | %s | %s | %.2f | %s | %s |\n' "$(basename "$f" .txt)" "$n" \
      "$([[ $v == check ]] && echo check || echo --fix=node,dedup)" "$w" \
      "$ratio" "$(tail -n 1 "$work/$v.load")" >>"$table"
  done
done

# GRASS: the road files as GeoPackages (in an XY location, no CRS), then
# v.in.ogr (which builds the topology) and v.clean, timed apart in one
# session.
if [[ -n $grass_sizes ]]; then
  if ! command -v grass >/dev/null || ! command -v ogr2ogr >/dev/null; then
    echo "fix.sh: GRASS left out: grass (Debian grass-core) and ogr2ogr" \
      "(gdal-bin) are needed" >&2
  else
    cat >"$work/grass_run.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
t0=$EPOCHREALTIME
v.in.ogr -o --quiet input="$1" output=roads >/dev/null 2>&1
t1=$EPOCHREALTIME
v.clean --quiet input=roads output=clean tool=break,rmdupl >/dev/null 2>&1
t2=$EPOCHREALTIME
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.3f %.3f\n", b - a, c - b }'
EOF
    chmod +x "$work/grass_run.sh"
    for n in $grass_sizes; do
      f=$data_dir/road-$n.txt
      generate_file road "$n" "$f"
      g=$data_dir/road-$n.gpkg
      if [[ ! -s $g ]]; then
        echo "==== Converting $f to $g"
        {
          echo "id,WKT"
          sed -n 's/^(\(-\?[0-9]*\),\(-\?[0-9]*\)),(\(-\?[0-9]*\),\(-\?[0-9]*\)).*/\1 \2, \3 \4/p' "$f" |
            awk '{ print NR ",\"LINESTRING (" $0 ")\"" }'
        } >"$work/road.csv"
        ogr2ogr -f GPKG "$g.part.gpkg" "$work/road.csv" -nln roads \
          -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO >/dev/null
        mv "$g.part.gpkg" "$g"
      fi
      echo "==== GRASS on $g: $grass_runs runs"
      rm -f "$work/grass.in" "$work/grass.clean" "$work/grass.load"
      for ((r = 1; r <= grass_runs; r++)); do
        loadavg >>"$work/grass.load"
        read -r tin tclean < <(grass --tmp-location XY --exec \
          "$work/grass_run.sh" "$root/$g" 2>/dev/null)
        echo "$tin" >>"$work/grass.in"
        echo "$tclean" >>"$work/grass.clean"
        echo "  run $r: v.in.ogr ${tin}s, v.clean ${tclean}s"
      done
      load=$(tail -n 1 "$work/grass.load")
      printf '| road-%s (GPKG) | %s | GRASS v.in.ogr | %.2f | | %s |\n' "$n" \
        "$n" "$(median <"$work/grass.in")" "$load" >>"$table"
      printf '| road-%s (GPKG) | %s | GRASS v.clean tool=break,rmdupl | %.2f | | %s |\n' \
        "$n" "$n" "$(median <"$work/grass.clean")" "$load" >>"$table"
    done
  fi
fi

echo
echo "Medians of $runs runs ($grass_runs of GRASS); wall time of the whole"
echo "process, load averages (1, 5, 15 minutes) at the last run."
echo
cat "$table"
cp "$table" "$build_dir/bench-fix.md"
echo
echo "Table saved in $build_dir/bench-fix.md"
exit $failed
