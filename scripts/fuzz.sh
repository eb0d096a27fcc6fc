#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# $FUZZ_BUILD_DIR (default build-fuzz/) and runs them, then prints per target what it found,
# its executions and its coverage.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target SECONDS long (default $FUZZ_SECONDS, 600),
#                                           at most $FUZZ_JOBS at once (default 3); the corpus
#                                           grows in $FUZZ_BUILD_DIR/fuzz-work/<target>/corpus
#   scripts/fuzz.sh --ci                    every target 30 seconds on its seeds alone, in
#                                           $FUZZ_BUILD_DIR/fuzz-ci
#   scripts/fuzz.sh seeds                   writes the seed corpora tests/fuzz/corpus/ anew
#   scripts/fuzz.sh list                    the targets
#
# Findings (crash-*, leak-*, timeout-*, oom-*) go to fuzz-work/<target>/findings/; the status is
# 1 when a target found something or could not run. Targets are listed by tests/fuzz/CMakeLists.txt;
# each also runs the inputs of faults found before (tests/fuzz/regressions/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-3}
mode=run
case "${1:-}" in
  --ci) mode=ci; seconds=30; shift ;;
  seeds|list) mode=$1; shift ;;
  ''|*[!0-9]*) ;;
  *) seconds=$1; shift ;;
esac
wanted=("$@")

bash scripts/setup.sh
CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOLVO_FUZZ=ON -DZOLVO_BENCH=OFF >/dev/null
list=$build_dir/fuzz-targets.txt
mapfile -t entries < <(grep -v '^$' "$list")
names=()
for e in "${entries[@]}"; do names+=("${e%%|*}"); done
if [ "$mode" = list ]; then printf '%s\n' "${names[@]}"; exit 0; fi
cmake --build "$build_dir" -j"${BUILD_JOBS:-4}" --target zolvo_fuzz_seeds "${names[@]/#/fuzz_}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zolvo-fuzz.XXXXXX")
[ -d /dev/shm ] && { rmdir "$scratch"; scratch=$(mktemp -d /dev/shm/zolvo-fuzz.XXXXXX); }
trap 'rm -rf "$scratch"' EXIT
export ZOLVO_FUZZ_SCRATCH=$scratch XDG_DATA_HOME=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$mode" = seeds ]; then
  rm -rf tests/fuzz/corpus
  "$build_dir/fuzz/zolvo_fuzz_seeds" tests/fuzz/corpus
  exit 0
fi

work=$root/$build_dir/fuzz-work
if [ "$mode" = ci ]; then
  work=$root/$build_dir/fuzz-ci
  rm -rf "$work"
fi

# One target: its corpus is the work folder (where new inputs go) over the seeds and the inputs
# of faults found before.
run_target() {
  local name=$1 fuzzer=$2 seeds=$3 regressions=$4 dict=$5 args=$6
  local dir=$work/$name
  # What the run before found stays beside, so that this run's findings are its own.
  if [ -n "$(ls -A "$dir/findings" 2>/dev/null)" ]; then
    rm -rf "$dir/findings.before"
    mv "$dir/findings" "$dir/findings.before"
  fi
  mkdir -p "$dir/corpus" "$dir/findings"
  local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1
                 -artifact_prefix="$dir/findings/")
  [ "$dict" != - ] && options+=(-dict="$dict")
  # shellcheck disable=SC2206
  [ -n "$args" ] && options+=($args)
  local status=0
  local corpora=("$dir/corpus" "$seeds")
  [ -d "$regressions" ] && corpora+=("$regressions")
  "$fuzzer" "${options[@]}" "${corpora[@]}" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

running=0
ran=()
for e in "${entries[@]}"; do
  IFS='|' read -r name fuzzer seeds regressions dict args <<<"$e"
  if ((${#wanted[@]})) && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  rm -f "$work/$name/status" "$work/$name/log"
  echo "fuzz: $name for ${seconds} s"
  ran+=("$name")
  run_target "$name" "$fuzzer" "$seeds" "$regressions" "$dict" "$args" &
  running=$((running + 1))
  if ((running >= jobs)); then wait -n || true; running=$((running - 1)); fi
done
wait || true

# The summary: libFuzzer's last status line and final statistics, and the findings.
failed=0
printf '\n%-18s %-8s %12s %10s %8s %8s %8s\n' target result executions exec/s cov ft corpus
for name in "${ran[@]}"; do
  dir=$work/$name
  log=$dir/log
  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+[[:space:]]+(pulse|NEW|REDUCE|DONE|INITED)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  findings=$(find "$dir/findings" -type f | sort)
  result=ok
  if [ -n "$findings" ] || [ "$(cat "$dir/status")" != 0 ]; then result=FOUND; failed=1; fi
  printf '%-18s %-8s %12s %10s %8s %8s %8s\n' "$name" "$result" "$(final_stat number_of_executed_units)" \
    "$(final_stat average_exec_per_sec)" "${cov:--}" "${ft:--}" "${corp:--}"
  if [ "$result" = FOUND ]; then
    [ -n "$findings" ] && sed 's/^/    /' <<<"$findings"
    grep -m3 -E 'ERROR: |runtime error|^fuzz: ' "$log" | sed 's/^/    /' || true
    echo "    log: $log"
  fi
done
exit $failed
