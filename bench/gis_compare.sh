#!/usr/bin/env bash
# Benchmarks crosslint's GIS reader against ogr2ogr on the same files.
#
# Builds the Release tree with the benchmarks (as compare.sh does), makes a
# road-like network of GIS_SEGMENTS segments (GIS_VERTICES vertices per line,
# fractional coordinates in a projected CRS) as a GeoPackage and a FlatGeobuf
# in bench/data/ when missing, then runs alternately, GIS_RUNS times each and
# per file: ogr_read (crosslint's reader, default grid 0.01) and
# `ogr2ogr -f CSV -lco GEOMETRY=AS_WKT` converting the same file. It prints
# the medians of wall time and peak memory and the ratio reader / ogr2ogr.
#
# Environment (defaults in brackets):
#   GIS_RUNS       runs per program and file [3]
#   GIS_SEGMENTS   number of segments [10000000]
#   GIS_VERTICES   vertices per line [11]
#   BENCH_BUILD_DIR, BENCH_JOBS as for compare.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${GIS_RUNS:-3}
segments=${GIS_SEGMENTS:-10000000}
vertices=${GIS_VERTICES:-11}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
data_dir=bench/data
gnu_time=/usr/bin/time

die() {
  echo "gis_compare.sh: $*" >&2
  exit 1
}

command -v ogr2ogr >/dev/null || die "ogr2ogr is needed (Debian package gdal-bin)"
require_gnu_time

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" ogr_read
reader=$build_dir/bench/ogr_read

mkdir -p "$data_dir"
lines=$((segments / (vertices - 1)))
base=$data_dir/gis-$segments-$vertices
if [[ ! -f $base.gpkg || ! -f $base.fgb ]]; then
  echo "==== Generating $lines lines of $((vertices - 1)) segments"
  # Short wandering polylines over a 100 km square, in centimetres and
  # millimetres; a fixed linear congruential generator keeps it repeatable.
  awk -v n="$lines" -v v="$vertices" 'BEGIN {
    s = 12345; m = 2147483648
    print "WKT,id"
    for (i = 1; i <= n; i++) {
      s = (1103515245 * s + 12345) % m; x = 500000 + s / m * 100000
      s = (1103515245 * s + 12345) % m; y = 5000000 + s / m * 100000
      line = sprintf("\"LINESTRING (%.3f %.3f", x, y)
      for (k = 1; k < v; k++) {
        s = (1103515245 * s + 12345) % m; x += s / m * 40 - 20
        s = (1103515245 * s + 12345) % m; y += s / m * 40 - 20
        line = line sprintf(",%.3f %.3f", x, y)
      }
      print line ")\"," i
    }
  }' >"$base.csv"
  ogr2ogr -f GPKG -a_srs EPSG:32633 -nln roads -nlt LINESTRING \
    "$base.gpkg" "$base.csv"
  ogr2ogr -f FlatGeobuf -a_srs EPSG:32633 -nln roads -nlt LINESTRING \
    "$base.fgb" "$base.csv"
  rm -f "$base.csv"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure NAME COMMAND...: appends wall time (s) and peak memory (KiB).
measure() {
  local name=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  "$gnu_time" -f %M -o "$work/rss" "$@" >/dev/null || die "failed: $*"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l >>"$work/$name.wall"
  cat "$work/rss" >>"$work/$name.rss"
}

printf '\n| File | Segments | ogr_read s | ogr_read MiB | ogr2ogr CSV s | ogr2ogr MiB | time ratio |\n'
printf '|---|---|---|---|---|---|---|\n'
for ext in gpkg fgb; do
  file=$base.$ext
  rm -f "$work"/*.wall "$work"/*.rss
  for ((r = 0; r < runs; r++)); do
    measure rd "$reader" "$file"
    rm -f "$work/out.csv"
    measure og ogr2ogr -f CSV -lco GEOMETRY=AS_WKT "$work/out.csv" "$file"
  done
  rw=$(median <"$work/rd.wall") rr=$(median <"$work/rd.rss")
  ow=$(median <"$work/og.wall") orr=$(median <"$work/og.rss")
  printf '| %s | %s | %.2f | %d | %.2f | %d | %.2f |\n' "$(basename "$file")" \
    "$segments" "$rw" $((rr / 1024)) "$ow" $((orr / 1024)) \
    "$(echo "$rw / $ow" | bc -l)"
done
