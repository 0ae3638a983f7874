#!/usr/bin/env bash
# Benchmarks the map reports: on the largest generated files, crosslint's
# text run against its HTML and SVG runs (the same analysis plus the
# picture), alternately and BENCH_RUNS times each, with medians of wall time
# and peak memory, the ratios to the text run and the sizes of the files.
# Where Chromium is installed it also times how long the HTML report takes
# to open in a headless Chromium (load and the page's script).
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per program and file [3]
#   BENCH_SIZES       numbers of segments [3000000]
#   BENCH_KINDS       data kinds, road and/or random [road random]
#   BENCH_SEED        generator seed [1]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
#   BENCH_PYTHON      a python3 that imports selenium [found]
#   BENCH_OPEN_MAX    most records for which the page's opening is timed
#                     [10000000]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

runs=${BENCH_RUNS:-3}
sizes=${BENCH_SIZES:-3000000}
kinds=${BENCH_KINDS:-"road random"}
seed=${BENCH_SEED:-1}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
open_max=${BENCH_OPEN_MAX:-10000000}
data_dir=bench/data
gnu_time=/usr/bin/time

die() {
  echo "picture.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
require_gnu_time

python=$(selenium_python)

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs"
crosslint=$build_dir/examapps/crosslint/crosslint
gen=$build_dir/bench/gen_segments

mkdir -p "$data_dir"
for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    generate_file "$kind" "$n" "$f"
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


# measure NAME COMMAND...: appends the command's wall time (s) and peak
# memory (KiB) to NAME.wall and NAME.rss; standard output is dropped.
measure() {
  local name=$1
  shift
  local t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; die "failed: $*"; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' \
    >>"$work/$name.wall"
  tail -n 1 "$work/rss" >>"$work/$name.rss"
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (b + 0 > 0 && a != "nan" && b != "nan") printf "%.2f", a / b;
    else printf "-" }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1048576 }'; }

# Seconds until the page has loaded and its script has run.
open_seconds() {
  [[ -n $python ]] || { echo "-"; return; }
  "$python" - "$1" <<'PY' 2>/dev/null || echo "-"
import os, sys, time
sys.path.insert(0, os.path.join("tests", "support"))
import headless
with headless.Browser(1400, 900) as b:
    t0 = time.monotonic()
    b.open(sys.argv[1])
    b.js("return window.crosslintReport.firstDrawMs;")
    t1 = time.monotonic()
    if any(e["level"] == "SEVERE" for e in b.console()):
        raise SystemExit("page errors")
print("%.2f" % (t1 - t0))
PY
}

table=$work/table.md
{
  echo "| data | segments | records | text s | html s | ratio | svg s | ratio | text MB | html MB | html file MB | background MB | bytes per record | opens in s |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"

for kind in $kinds; do
  for n in $sizes; do
    f=$data_dir/$kind-$n.txt
    echo "==== $f: $runs runs each"
    rm -f "$work"/*.wall "$work"/*.rss
    for ((r = 1; r <= runs; r++)); do
      measure text "$crosslint" -q "$f"
      measure html "$crosslint" -q --format=html -o "$work/report.html" "$f"
      measure svg "$crosslint" -q --format=svg -o "$work/report.svg" "$f"
    done
    for p in text html svg; do
      median <"$work/$p.wall" >"$work/$p.wall.med"
      median <"$work/$p.rss" >"$work/$p.rss.med"
    done
    # The SVG has one element per record; the page has typed arrays.
    records=$(grep -c 'data-n=' "$work/report.svg" || true)
    size=$(stat -c %s "$work/report.html")
    # The background: the map's image or paths; the records: their markers.
    background=$(grep -E '^<(image|path) class="(bg|rm)"' "$work/report.svg" |
      wc -c)
    marker_bytes=$(grep -E '^<path data-n=' "$work/report.svg" | wc -c)
    per_record=$(awk -v m="$marker_bytes" -v r="$records" \
      'BEGIN { if (r > 0) printf "%.0f", m / r; else print "-" }')
    opens="-"
    if ((records <= open_max)); then
      opens=$(open_seconds "$work/report.html")
    fi
    tw=$(cat "$work/text.wall.med")
    hw=$(cat "$work/html.wall.med")
    sw=$(cat "$work/svg.wall.med")
    echo "| $kind | $n | $records | $tw | $hw | $(ratio "$hw" "$tw") | $sw | $(ratio "$sw" "$tw") | $(awk -v k="$(cat "$work/text.rss.med")" 'BEGIN { printf "%.0f", k / 1024 }') | $(awk -v k="$(cat "$work/html.rss.med")" 'BEGIN { printf "%.0f", k / 1024 }') | $(mib "$size") | $(mib "$background") | $per_record | $opens |" >>"$table"
  done
done

echo
cat "$table"
mkdir -p "$build_dir"
cp "$table" "$build_dir/picture-results.md"
echo
echo "(saved as $build_dir/picture-results.md)"
