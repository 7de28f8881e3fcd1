#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for SECONDS, several at once, starting from its checked-in seed corpus (fuzz/corpus/<target>).
# Usage: scripts/fuzz.sh SECONDS [TARGET...]
#   ORVANE_FUZZ_JOBS  targets run at once (default: the number of cores, at most 6)
# New inputs found go to build/fuzz/corpus/<target>, findings to build/fuzz/findings/<target>/,
# each run's output to build/fuzz/logs/<target>.log. One summary line per target; the script fails
# when any target found a crash, a leak or a broken property.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
cores=$(nproc)
jobs=${ORVANE_FUZZ_JOBS:-$((cores < 6 ? cores : 6))}
build="$here/build/fuzz"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$here"/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

echo "== Fuzz build (clang, address,undefined)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_SANITIZE=address,undefined -DORVANE_BUILD_FUZZERS=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target orvane_fuzzers -j "$jobs"

mkdir -p "$build/logs"
run_one() {
  local target=$1
  local work="$build/corpus/$target" findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  local options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$findings/" -max_len=4096)
  if [ -f "$here/fuzz/$target.dict" ]; then
    options+=(-dict="$here/fuzz/$target.dict")
  fi
  # The seeds are read, never written: new inputs go to the work corpus, the first directory.
  if "$build/bin/$target" "${options[@]}" "$work" "$here/fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1; then
    echo ok >"$build/logs/$target.result"
  else
    echo failed >"$build/logs/$target.result"
  fi
}
export -f run_one
export build here seconds

echo "== Fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at once"
rm -f "$build"/logs/*.result
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  result=$(cat "$build/logs/$target.result" 2>/dev/null || echo missing)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # The last status line carries the coverage reached: cov (edges), ft (features), corp (inputs/bytes).
  last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  echo "fuzz: $target $result executions=${execs:-?} exec/s=${rate:-?} cov=${cov:-?} ft=${ft:-?} corpus=${corp:-?}"
  if [ "$result" != ok ]; then
    status=1
    echo "---- $log (end)"
    tail -40 "$log"
    ls -1 "$build/findings/$target" | sed 's/^/finding: /'
  fi
done
exit $status
