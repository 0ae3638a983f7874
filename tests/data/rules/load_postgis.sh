#!/usr/bin/env bash
# Loads the rules fixture into a PostGIS database as the tables roads, rails
# and rivers (EPSG:32633), with the feature ids of the GeoJSON files.
#
#   load_postgis.sh "PG:host=SOCKET_DIR dbname=gis user=postgres"
#
# The database must have the postgis extension; existing tables of these
# names are replaced. Needs ogr2ogr (Debian package gdal-bin).
set -euo pipefail

[[ $# == 1 && $1 == PG:* ]] || {
  echo "usage: load_postgis.sh PG:CONNECTION" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
for layer in roads rails rivers; do
  # -preserve_fid keeps the ids 1..N; the geometry column stays generic,
  # since roads and rivers hold both LineStrings and MultiLineStrings.
  ogr2ogr -f PostgreSQL "$1" "$here/$layer.geojson" -nln "$layer" \
    -overwrite -preserve_fid -nlt GEOMETRY -lco GEOMETRY_NAME=geom \
    -lco FID=fid -lco SPATIAL_INDEX=NONE
done
