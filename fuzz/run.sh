#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a scratch copy of its seed corpus. Any finding fails the run; its input is
# kept under <build dir>/fuzz-findings/.
#
#   fuzz/run.sh [build dir] [seconds per target]
#
# The build dir defaults to build-fuzz, the time to $FUZZ_SECONDS or 30.
# Reproduce a finding with: <build dir>/fuzz/<target> <input file>
# (TARVO_FUZZ_TRACE=1 makes fuzz_tree list the operations it decodes).
set -euo pipefail

src_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-build-fuzz}"
seconds="${2:-${FUZZ_SECONDS:-30}}"
targets=(fuzz_seg_parse fuzz_reader fuzz_tree fuzz_analysis fuzz_rules)
cxx="${CXX_FUZZ:-clang++}"

cmake -S "$src_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTARVO_FUZZ=ON -DTARVO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
cmake --build "$build_dir" --target fuzz_all \
  --parallel "$(nproc 2>/dev/null || echo 2)"

work="$(mktemp -d -t tarvo-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
findings="$build_dir/fuzz-findings"
failed=()

for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus" "$work/$t-artifacts"
  cp "$src_dir/fuzz/corpus/$t/"* "$corpus/"
  log="$work/$t.log"
  echo "==== $t, ${seconds} s"
  # Finite sanitizer and fuzzer limits: a hang or a memory blow-up is a
  # finding as well.
  if "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$t-artifacts/" "$corpus" >"$log" 2>&1; then
    grep -E '^Done' "$log" || true
  else
    echo "$t: FINDING" >&2
    tail -n 40 "$log" >&2
    mkdir -p "$findings"
    cp "$work/$t-artifacts/"* "$findings/" 2>/dev/null || true
    cp "$log" "$findings/$t.log"
    failed+=("$t")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "Fuzzing found problems in: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "No findings."
