#!/usr/bin/env bash
# Benchmarks the layer rules: whole runs of crosslint on the GSHHG set read
# as three layers (shore, border, river; bench/make_gshhg.sh writes the
# GeoPackage), without rules and with the rules a user of such data would
# state, alternately. Prints each run's wall time with /proc/loadavg beside
# it, the medians of wall time and peak memory, their ratio and the records
# found per rule, and fails when the run with rules takes more than
# BENCH_LIMIT times the run without.
#
# Both variants read the GeoPackage on the grid 0.000001 (the micro-degrees
# of the segment file, so the run without rules reports what that file
# gives) and write CSV to a file.
#
# Environment (defaults in brackets):
#   BENCH_RUNS        runs per variant [5]
#   BENCH_RULES_SET   GSHHG resolution, f (13.7 M segments) or h (2.5 M)
#                     [f; h when BENCH_REAL names gshhg-h but not gshhg-f;
#                     none, and nothing measured, when BENCH_REAL is empty]
#   BENCH_RULES       the rules, one --rule value each, separated by blanks
#                     [the list below]
#   BENCH_LIMIT       largest time ratio with rules / without [1.2]
#   BENCH_BUILD_DIR   build directory [build-bench]
#   BENCH_JOBS        parallel build jobs [number of processors]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

# Within each layer and between the shorelines and the borders nothing may
# cross; no polyline crosses itself; shorelines do not overlap; no river
# ends in a stub shorter than 0.01 degrees (about a kilometre); a border is
# not cut in two where nothing else meets it.
default_rules="no-crossing:shore no-crossing:border no-crossing:river
  no-crossing:shore,border no-self-crossing:shore no-self-crossing:border
  no-self-crossing:river no-overlap:shore no-dangle:river:0.01
  no-pseudo-node:border"

runs=${BENCH_RUNS:-5}
if [[ -n ${BENCH_RULES_SET:-} ]]; then
  res=$BENCH_RULES_SET
elif [[ -v BENCH_REAL && -z $BENCH_REAL ]]; then
  echo "rules.sh: BENCH_REAL is empty: no real data, nothing measured"
  exit 0
elif [[ -v BENCH_REAL && $BENCH_REAL != *gshhg-f* && $BENCH_REAL == *gshhg-h* ]]; then
  res=h
else
  res=f
fi
read -r -d '' -a rules <<<"${BENCH_RULES:-$default_rules}" || true
limit=${BENCH_LIMIT:-1.2}
build_dir=${BENCH_BUILD_DIR:-build-bench}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
gnu_time=/usr/bin/time

die() {
  echo "rules.sh: $*" >&2
  exit 1
}

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number"
[[ $res =~ ^[fh]$ ]] || die "BENCH_RULES_SET must be f or h"
((${#rules[@]} > 0)) || die "BENCH_RULES names no rule"
# CHECK:LAYER[,LAYER2][:PARAMETER]; layer names with ':' or ',' need a
# rules file, which this script does not write.
for r in "${rules[@]}"; do
  [[ $r =~ ^[a-z-]+:[^:,]+(,[^:,]+)?(:[^:]+)?$ ]] ||
    die "BENCH_RULES holds '$r', not CHECK:LAYER[,LAYER2][:PARAMETER]"
done
require_gnu_time

echo "==== Release build in $build_dir"
release_build "$build_dir" "$jobs" crosslint crosslint-gis
crosslint=$build_dir/examapps/crosslint/crosslint

# The segment file first (gshhg_files installs gmt's packages as root), then
# the GeoPackage from the same polylines.
mkdir -p bench/data
txt=$(gshhg_files rules.sh "gshhg-$res")
if [[ -z $txt ]]; then
  echo "rules.sh: no GSHHG data, nothing measured" >&2
  exit 0
fi
gpkg=bench/data/gshhg-$res.gpkg
if [[ ! -s $gpkg ]]; then
  echo "==== Writing $gpkg from the GSHHG database"
  t0=$EPOCHREALTIME
  bench/make_gshhg.sh "$res" "$txt" "$gpkg" || die "cannot make $gpkg"
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "  made in %.1f s\n", b - a }'
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rule_args=()
for r in "${rules[@]}"; do rule_args+=("--rule=$r"); done
common=(--grid=0.000001 -f csv -o "$work/out.csv")

# run VARIANT: one timed run; its wall time, peak memory and load are
# appended to the variant's files, its output kept as $work/VARIANT.csv.
run() {
  local v=$1 args=() t0 t1
  [[ $v == rules ]] && args=("${rule_args[@]}")
  t0=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$work/rss" "$crosslint" "${common[@]}" "${args[@]}" \
    "$gpkg" >"$work/log" 2>&1 || return 1
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$v.wall"
  tail -n 1 "$work/rss" >>"$work/$v.rss"
  mv "$work/out.csv" "$work/$v.csv"
}

echo "==== $gpkg: ${#rules[@]} rules"
printf '  --rule=%s\n' "${rules[@]}"
# One untimed run of each first: it fills the page cache, and a crosslint
# that does not know the rules stops the script here, with its message.
run none || die "crosslint failed on $gpkg: $(head -n 3 "$work/log")"
if ! run rules; then
  msg=$(grep -m 1 -i -e rule -e error "$work/log" || head -n 1 "$work/log")
  die "crosslint refuses the rules: $msg"
fi
rm -f "$work"/*.wall "$work"/*.rss

echo "==== $runs runs of each, alternately (wall time, load averages over 1, 5, 15 min)"
for ((i = 1; i <= runs; i++)); do
  line="  run $i:"
  for v in none rules; do
    run "$v" || die "run $i of $v failed: $(head -n 3 "$work/log")"
    line+=$(printf '  %s %ss (load %s)' "$v" "$(tail -n 1 "$work/$v.wall")" "$(loadavg)")
  done
  echo "$line"
done

# Records: data rows of the CSV (quoted fields hold no line ends); with
# rules also per rule, from the column named rule.
records() { echo $(($(wc -l <"$1") - 1)); }
per_rule() {
  python3 - "$1" <<'PY'
import collections, csv, sys
with open(sys.argv[1], newline="") as f:
    rows = csv.DictReader(f)
    n = collections.Counter(row.get("rule") or "" for row in rows)
for rule, count in sorted(n.items()):
    print(f"  {rule or '(no rule column)'}: {count}")
PY
}

wn=$(median <"$work/none.wall") wr=$(median <"$work/rules.wall")
mn=$(median <"$work/none.rss") mr=$(median <"$work/rules.rss")
ratio=$(awk -v a="$wr" -v b="$wn" 'BEGIN { printf "%.2f", a / b }')
mratio=$(awk -v a="$mr" -v b="$mn" 'BEGIN { printf "%.2f", a / b }')
segments=$(grep -m 1 'segments in segment list' "$work/log" | cut -d' ' -f1 || true)
table=$work/table.md
{
  echo "| data | segments | rules | wall s | ratio | peak MB | ratio | records |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  printf '| GSHHG %s, 3 layers | %s | none | %.2f | 1.00 | %.0f | 1.00 | %s |\n' \
    "$res" "$segments" "$wn" "$(awk -v k="$mn" 'BEGIN { print k / 1024 }')" \
    "$(records "$work/none.csv")"
  printf '| GSHHG %s, 3 layers | %s | %d | %.2f | %s | %.0f | %s | %s |\n' \
    "$res" "$segments" "${#rules[@]}" "$wr" "$ratio" \
    "$(awk -v k="$mr" 'BEGIN { print k / 1024 }')" "$mratio" \
    "$(records "$work/rules.csv")"
} >"$table"

echo
echo "Medians of $runs runs; wall time of the whole process, peak resident memory."
echo
cat "$table"
echo
echo "Records per rule:"
per_rule "$work/rules.csv"
cp "$table" "$build_dir/bench-rules.md"
echo
echo "Table saved in $build_dir/bench-rules.md"
echo "Ratio with rules / without: $ratio (limit $limit)"
if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
  echo "rules.sh: the rules take $ratio x the run without them, more than $limit" >&2
  exit 1
fi
