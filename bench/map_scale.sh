#!/usr/bin/env bash
# Benchmarks the HTML map report at the scale of the GSHHG coastlines
# (gshhg-h: 82,417 records; gshhg-f: 322,216 records on 13.7 M segments):
# writing it against the text report (alternating runs, medians, the load
# average beside each), its size and what the size is made of, and in a
# headless Chromium how long it takes to open (the map first drawn and the
# table's rows made, from the start of navigation), how many items the
# first drawing holds, and how long a pan or a zoom takes to redraw.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per program and file [3]
#   BENCH_SETS        GSHHG sets [gshhg-h gshhg-f]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
#   BENCH_PYTHON      a python3 that imports selenium [found]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-3}
sets=${BENCH_SETS:-"gshhg-h gshhg-f"}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
gnu_time=/usr/bin/time

die() {
  echo "map_scale.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
require_gnu_time

python=$(selenium_python)
[[ -n $python ]] || die "no python3 with selenium for the browser's figures"

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" crosslint
crosslint=$build_dir/examapps/crosslint/crosslint

# shellcheck disable=SC2086
mapfile -t files < <(gshhg_files map_scale.sh $sets)
((${#files[@]} > 0)) || die "no GSHHG data"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1 /proc/loadavg; }

# measure NAME COMMAND...: appends the command's wall time (s) to NAME.wall
# and the load average before it to NAME.load.
measure() {
  local name=$1
  shift
  load >>"$work/$name.load"
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; die "failed: $*"; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' \
    >>"$work/$name.wall"
}

# The page in the browser: opening, first drawing, redraws.
browser_figures() {
  "$python" - "$1" <<'PY'
import os, sys, time
sys.path.insert(0, os.path.join("tests", "support"))
import headless
with headless.Browser(1400, 900) as b:
    t0 = time.monotonic()
    b.open(sys.argv[1])
    first, rows, items = b.js(
        "var r = window.crosslintReport; return [r.firstDrawMs, "
        "document.querySelectorAll('#rows .row').length, "
        "r.drawnItems().length];")
    loaded = time.monotonic() - t0
    if rows == 0 or any(e["level"] == "SEVERE" for e in b.console()):
        raise SystemExit("the page did not open cleanly")
    # Pans and zooms, each drawn at once by the map's move events: the
    # longest of them, as the page's own clock measures it.
    redraws = b.js(
        "var r = window.crosslintReport, m = r.map, out = [];"
        "function timed(f) { var t = performance.now(); f();"
        " out.push(performance.now() - t); }"
        "for (var k = 0; k < 10; ++k) timed(function () {"
        " m.panBy([k % 2 ? -150 : 150, 80], {animate: false}); });"
        "for (var k = 0; k < 4; ++k) timed(function () {"
        " m.zoomIn(1, {animate: false}); });"
        "for (var k = 0; k < 4; ++k) timed(function () {"
        " m.zoomOut(1, {animate: false}); });"
        "return out;")
    print("%.2f %.2f %d %.1f" % (first / 1000.0, loaded, items, max(redraws)))
PY
}

table=$work/table.md
{
  echo "| data | records | text s | html s | ratio | load | html MB | raster MB | records MB | Leaflet MB | opens in s | page loaded s | items drawn | redraw ms |"
  echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"

for f in "${files[@]}"; do
  echo "==== $f: $runs runs each"
  rm -f "$work"/*.wall "$work"/*.load
  for ((r = 1; r <= runs; r++)); do
    measure text "$crosslint" -q -o "$work/report.txt" "$f"
    measure html "$crosslint" -q --format=html -o "$work/report.html" "$f"
  done
  tw=$(median <"$work/text.wall")
  hw=$(median <"$work/html.wall")
  loads=$(paste -sd/ "$work/html.load")
  read -r records raster recbytes leaflet < <("$python" - "$work/report.html" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
records = int(re.search(r'"numRecords":(\d+)', text).group(1))
raster = re.search(r'"png":"([^"]*)"', text)
raster = len(raster.group(1)) if raster else 0
data = text.index("var CROSSLINT_DATA")
data = text.index(";\n</script>", data) - data
leaflet = text.index("<script>", text.index("var CROSSLINT_DATA"))
leaflet = text.index("</script>", leaflet) - leaflet
print(records, raster, data - raster, leaflet)
PY
)
  size=$(stat -c %s "$work/report.html")
  read -r opens loaded items redraw < <(browser_figures "$work/report.html")
  mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
  echo "| $(basename "$f" .txt) | $records | $tw | $hw | $(awk -v a="$hw" -v b="$tw" 'BEGIN { printf "%.2f", a / b }') | $loads | $(mb "$size") | $(mb "$raster") | $(mb "$recbytes") | $(mb "$leaflet") | $opens | $loaded | $items | $redraw |" >>"$table"
done

echo
cat "$table"
mkdir -p "$build_dir"
cp "$table" "$build_dir/map-scale-results.md"
echo
echo "(saved as $build_dir/map-scale-results.md)"
