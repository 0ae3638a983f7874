# Shell functions shared by the benchmark scripts; sourced, not run.

# The median of the numbers on standard input, one per line; "nan" for none.
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
          else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# gshhg_files WHO NAME...: makes bench/data/NAME.txt for each GSHHG set
# named (gshhg-h: high resolution, gshhg-f: full) and prints its path, one
# per line. The sets are made from the Debian packages gmt and
# gmt-gshhg-full: as root they are installed when missing; otherwise WHO
# says on standard error that the real data are skipped, and none is
# printed.
gshhg_files() {
  local who=$1
  shift
  [[ $# -gt 0 ]] || return 0
  gshhg_ready() {
    command -v gmt >/dev/null &&
      dpkg-query -W -f '${Status}' gmt-gshhg-full 2>/dev/null | grep -q 'ok installed'
  }
  if ! gshhg_ready; then
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
      echo "==== Installing the Debian packages gmt and gmt-gshhg-full" >&2
      export DEBIAN_FRONTEND=noninteractive
      apt-get install -y --no-install-recommends gmt gmt-gshhg-full >/dev/null ||
        { apt-get update >/dev/null &&
          apt-get install -y --no-install-recommends gmt gmt-gshhg-full >/dev/null; } ||
        true
    fi
    if ! gshhg_ready; then
      echo "$who: skipping the real data ($*): they are made from the" \
        "Debian packages gmt and gmt-gshhg-full, which are not installed" \
        "(run as root to have them installed)" >&2
      return 0
    fi
  fi
  local name f
  for name in "$@"; do
    f=bench/data/$name.txt
    if [[ ! -s $f ]]; then
      echo "==== Extracting $f from the GSHHG database" >&2
      bench/make_gshhg.sh "${name#gshhg-}" "$f" >&2 || {
        echo "$who: cannot make $f" >&2
        return 1
      }
    fi
    echo "$f"
  done
}

# Stops the script (by its die) unless GNU time is at $gnu_time.
require_gnu_time() {
  "$gnu_time" -f %M -o /dev/null true 2>/dev/null ||
    die "GNU time is needed as $gnu_time (Debian package 'time')"
}

# release_build DIR JOBS [TARGET...]: configures the Release tree with the
# benchmarks in DIR and builds it (only the targets named, when any).
release_build() {
  local dir=$1 jobs=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON \
    -DTARVO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" --parallel "$jobs" ${1:+--target "$@"} >/dev/null
}

# generate_file KIND N FILE: makes FILE, N segments of KIND, with the
# script's generator $gen and seed $seed, unless it is there already.
generate_file() {
  local kind=$1 n=$2 f=$3
  [[ -s $f ]] && return 0
  echo "==== Generating $f"
  "$gen" "$kind" "$n" "$seed" "$f.part"
  mv "$f.part" "$f"
}

# timing OUT PATTERN: the seconds printed in the line "... PATTERN X seconds".
timing() {
  sed -n "s/.*$2 \([0-9.]*\) seconds\$/\1/p" "$1" | head -n 1
}

# report_digest OUT: the md5 of a text report's record lines, sorted, so
# that runs on any number of threads compare.
report_digest() {
  grep -E '^(Inner crossing|Partial coalescence|Duplicity|Free end): ' "$1" |
    LC_ALL=C sort | md5sum | cut -c1-32
}

# A python3 that imports selenium, for the browser's figures: BENCH_PYTHON
# when set, else the first of the usual ones that does; empty when none.
selenium_python() {
  if [[ -n ${BENCH_PYTHON:-} ]]; then
    echo "$BENCH_PYTHON"
    return
  fi
  local p
  for p in python3 /usr/bin/python3; do
    if "$p" -c 'import selenium' 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}

# The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg
# gives them, for the line of a measure; "?" where there is none.
loadavg() {
  local one five fifteen rest
  if read -r one five fifteen rest </proc/loadavg 2>/dev/null; then
    echo "$one $five $fifteen"
  else
    echo "?"
  fi
}
