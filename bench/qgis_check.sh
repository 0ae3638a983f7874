#!/usr/bin/env bash
# Benchmarks the QGIS algorithm crosslint:checklinetopology against
# crosslint on the same GeoPackage (bench/qgis_check.py does the runs), on
# the full GSHHG set as three layers by default.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        alternating runs of each [3]
#   BENCH_QGIS_FILE   the GIS file [bench/data/gshhg-f.gpkg, made by
#                     bench/rules.sh when missing]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-3}
file=${BENCH_QGIS_FILE:-bench/data/gshhg-f.gpkg}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}

die() {
  echo "qgis_check.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
[[ -s $file ]] || die "$file is missing (bench/rules.sh makes bench/data/gshhg-f.gpkg)"

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" crosslint crosslint-gis tarvo
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
site=$build_dir/python/site
ls "$site"/tarvo*.so >/dev/null 2>&1 || die "the Python module was not built"
"$python" -c "import qgis.core" 2>/dev/null ||
  die "$python cannot import qgis.core (python3-qgis)"

mkdir -p "$build_dir"
PYTHONPATH=$site "$python" bench/qgis_check.py \
  "$build_dir/examapps/crosslint/crosslint" "$file" "$runs" \
  "$build_dir/bench-qgis.md"
