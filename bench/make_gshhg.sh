#!/usr/bin/env bash
# Writes the real-data benchmark files: the shorelines, political borders and
# rivers of the GSHHG database as a segment file, coordinates in integer
# micro-degrees, and on request the same polylines as a GeoPackage of three
# layers for the rule benchmark (bench/rules.sh).
#
#   bench/make_gshhg.sh f|h OUTPUT_FILE [OUTPUT.gpkg]
#
# f is the full resolution (about 13.7 million segments), h the high one
# (about 2.5 million). The polylines come from the Debian packages gmt and
# gmt-gshhg-full (the high resolution ships with gmt's own coast files or
# with gmt-gshhg-high): `gmt coast -R-180/180/-90/90 -D<res> -M` with -W (all
# shorelines), then -Na (all borders), then -Ia (all rivers). Every polyline
# is cut into segments between consecutive points; each coordinate is rounded
# to the nearest micro-degree and a point equal to the one before it after
# rounding is dropped, so that no segment is a point.
#
# The GeoPackage has the layers shore, border and river (EPSG:4326), one
# LineString feature per polyline of gmt's output (field n, its number), with the rounded
# coordinates written as exact decimals: read with --grid=0.000001 it gives
# the segments of the text file, layer after layer. A polyline left with
# fewer than two points is no feature.
#
# An output that is there already (not empty) is kept, so running the script
# again costs nothing; each output is written beside its name and renamed
# into place when complete. Exit status 3 when gmt or its data are missing,
# 4 when a GeoPackage is asked for and ogr2ogr (gdal-bin) is missing.
set -euo pipefail

# die MESSAGE [STATUS]
die() {
  echo "make_gshhg.sh: $1" >&2
  exit "${2:-1}"
}

[[ ($# == 2 || $# == 3) && $1 =~ ^[fh]$ ]] ||
  die "usage: make_gshhg.sh f|h OUTPUT_FILE [OUTPUT.gpkg]" 2
res=$1
out=$2
gpkg=${3:-}
want_text=1
want_gpkg=0
[[ -s $out ]] && want_text=0
[[ -n $gpkg && ! -s $gpkg ]] && want_gpkg=1
if ((!want_text && !want_gpkg)); then
  echo "make_gshhg.sh: $out${gpkg:+ and $gpkg} already made" >&2
  exit 0
fi
command -v gmt >/dev/null || die "gmt is not installed (Debian package gmt)" 3
((!want_gpkg)) || command -v ogr2ogr >/dev/null ||
  die "ogr2ogr is not installed (Debian package gdal-bin)" 4

part=$out.part
gpart=${gpkg:+$gpkg.part.gpkg}
# gmt leaves a history file in its working directory: give it its own.
scratch=$(mktemp -d)
trap 'rm -f "$part" ${gpart:+"$gpart"}; rm -rf "$scratch"' EXIT
rm -f "$part" ${gpart:+"$gpart"}

# One gmt run per kind, the three at once; one awk pass writes the segment
# lines and, for the GeoPackage, one CSV row of WKT per polyline. The pieces
# are put together in the order of the kinds.
layers=(shore border river)
flags=(-W -Na -Ia)
pids=()
for i in 0 1 2; do
  csv=/dev/null
  ((want_gpkg)) && csv=$scratch/${layers[$i]}.csv
  txt=/dev/null
  ((want_text)) && txt=$scratch/${layers[$i]}.txt
  # Segment headers start with '>'; data lines are "lon<TAB>lat". A rounded
  # coordinate v, divided by 10^6 and printed with six decimals, gives v's
  # own digits: the double is far closer than half a micro-degree.
  (cd "$scratch" && gmt coast -R-180/180/-90/90 "-D$res" "${flags[$i]}" -M) |
    awk -v csv="$csv" -v text="$want_text" '
      function flush() {
        if (g && n >= 2) print ++id ",\"LINESTRING (" wkt ")\"" > csv
        n = 0; wkt = ""
      }
      BEGIN { g = (csv != "/dev/null"); if (g) print "n,WKT" > csv }
      /^>/ { flush(); have = 0; next }
      NF >= 2 {
        x = $1 * 1000000; y = $2 * 1000000
        x = (x < 0) ? -int(-x + 0.5) : int(x + 0.5)
        y = (y < 0) ? -int(-y + 0.5) : int(y + 0.5)
        if (have && x == px && y == py) next
        if (have && text) printf "(%d,%d),(%d,%d)\n", px, py, x, y
        if (g) { wkt = wkt (n ? "," : "") sprintf("%.6f %.6f", x / 1000000, y / 1000000); n++ }
        px = x; py = y; have = 1
      }
      END { flush() }' >"$txt" &
  pids+=($!)
done
for i in 0 1 2; do
  wait "${pids[$i]}" || {
    kill "${pids[@]}" 2>/dev/null || true
    die "gmt coast -D$res ${flags[$i]} failed (is its coastline data installed?)" 3
  }
done
if ((want_text)); then
  {
    echo "# GSHHG shorelines, borders and rivers, resolution $res, micro-degrees"
    cat "$scratch"/{shore,border,river}.txt
  } >"$part"
  rm -f "$scratch"/*.txt
fi

if ((want_gpkg)); then
  for i in 0 1 2; do
    # The first layer makes the file, the others are added to it; features
    # go in transactions of 100000 (-gt), not one each. No spatial index:
    # the benchmark reads the layers through.
    update=()
    ((i == 0)) || update=(-update)
    ogr2ogr -f GPKG "${update[@]}" "$gpart" "$scratch/${layers[$i]}.csv" \
      -nln "${layers[$i]}" -a_srs EPSG:4326 -nlt LINESTRING \
      -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO \
      -oo AUTODETECT_TYPE=YES -lco SPATIAL_INDEX=NO -gt 100000 ||
      die "ogr2ogr could not write layer ${layers[$i]} of $gpkg"
    rm -f "$scratch/${layers[$i]}.csv"
  done
  mv "$gpart" "$gpkg"
fi
((!want_text)) || mv "$part" "$out"
