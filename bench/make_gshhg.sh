#!/usr/bin/env bash
# Writes the real-data benchmark files: the shorelines, political borders and
# rivers of the GSHHG database as a segment file, coordinates in integer
# micro-degrees.
#
#   bench/make_gshhg.sh f|h OUTPUT_FILE
#
# f is the full resolution (about 13.7 million segments), h the high one
# (about 2.5 million). The polylines come from the Debian packages gmt and
# gmt-gshhg-full (the high resolution ships with gmt's own coast files or
# with gmt-gshhg-high): `gmt coast -R-180/180/-90/90 -D<res> -M` with -W (all
# shorelines), then -Na (all borders), then -Ia (all rivers). Every polyline
# is cut into segments between consecutive points; each coordinate is rounded
# to the nearest micro-degree and a point equal to the one before it after
# rounding is dropped, so that no segment is a point. Exit status 3 when gmt
# or its data are missing.
set -euo pipefail

die() {
  echo "make_gshhg.sh: $*" >&2
  exit "${2:-1}"
}

[[ $# == 2 && $1 =~ ^[fh]$ ]] || die "usage: make_gshhg.sh f|h OUTPUT_FILE" 2
res=$1
out=$2
command -v gmt >/dev/null || die "gmt is not installed (Debian package gmt)" 3

part=$out.part
# gmt leaves a history file in its working directory: give it its own.
scratch=$(mktemp -d)
trap 'rm -f "$part"; rm -rf "$scratch"' EXIT
{
  echo "# GSHHG shorelines, borders and rivers, resolution $res, micro-degrees"
  for what in -W -Na -Ia; do
    (cd "$scratch" && gmt coast -R-180/180/-90/90 "-D$res" "$what" -M) ||
      die "gmt coast -D$res $what failed (is its coastline data installed?)" 3
  done |
    # Segment headers start with '>'; data lines are "lon<TAB>lat".
    awk '
      /^>/ { have = 0; next }
      NF >= 2 {
        x = $1 * 1000000; y = $2 * 1000000
        x = (x < 0) ? -int(-x + 0.5) : int(x + 0.5)
        y = (y < 0) ? -int(-y + 0.5) : int(y + 0.5)
        if (have && x == px && y == py) next
        if (have) printf "(%d,%d),(%d,%d)\n", px, py, x, y
        px = x; py = y; have = 1
      }'
} >"$part"
mv "$part" "$out"
