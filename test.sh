#!/usr/bin/env bash
# Runs every test: host tests, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# the firmware-image build with its image check, and the real-firmware run in QEMU + OVMF.
# Every stage runs also when one before it failed (a stage whose build failed skips what needs
# that build); the last line sums up every stage with its counts, and the status is 1 when any
# stage failed. Logs in build/test-logs/.
set -uo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh || { echo "test.sh: FAILED: the packages the tests need could not be installed"; exit 1; }

logs=$top/build/test-logs
mkdir -p "$logs"
stages=("host tests" "main job" "fault sweep" "sanitizer tests" "sanitizer tests (clang)" "fuzz harnesses" "images" "real firmware (as shipped)"
        "real firmware (q35 timer port)")
declare -A result
for s in "${stages[@]}"; do result[$s]="not run"; done
failed=0
finished=0
summary() {
  local line="" s
  for s in "${stages[@]}"; do line+="${line:+; }$s: ${result[$s]}"; done
  if [ "$failed" -eq 0 ] && [ "$finished" -eq 1 ]; then
    printf '\ntest.sh: passed: %s\n' "$line"
  else
    printf '\ntest.sh: FAILED: %s\n' "$line"
  fi
}
trap summary EXIT
trap 'exit 130' INT TERM

step() { printf '\n==== %s ====\n' "$*"; }
fail() { result[$1]=$2; failed=1; }

# Configures and builds a tree; false (and the stage's result says so) when either fails.
build_tree() {
  local stage=$1 dir=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || { fail "$stage" "cmake failed for $dir"; return 1; }
  ninja -C "$dir" -j "$jobs" || { fail "$stage" "build failed in $dir"; return 1; }
}

# ctest's own count line: "100% tests passed, 0 tests failed out of 516".
ctest_stage() {
  local stage=$1 dir=$2 log=$logs/$3.log rc=0 counts
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log" || rc=$?
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -1)
  if [ -z "$counts" ]; then
    fail "$stage" "no count from ctest (status $rc)"
    return
  fi
  local bad=${counts% *} all=${counts#* }
  result[$stage]="$((all - bad)) passed, $bad failed"
  [ "$rc" -eq 0 ] && [ "$bad" -eq 0 ] && [ "$all" -gt 0 ] || failed=1
}

# e2e/run.sh's count line of its single boot, "e2e: 54 passed, 0 failed", and the line of its
# steady-state series when it ran one ("e2e steady state: 8 boots, 28 passed, ...").
e2e_stage() {
  local stage=$1 dir=$2 log=$logs/$3.log rc=0 counts steady linux
  bash e2e/run.sh "$dir" 2>&1 | tee "$log" || rc=$?
  counts=$(sed -nE 's/^e2e: ([0-9]+ passed, [0-9]+ failed)$/\1/p' "$log" | head -1)
  steady=$(sed -nE 's/^e2e (steady state: .*)$/\1/p' "$log" | tail -1)
  [ -z "$steady" ] || counts+="${counts:+, }$steady"
  linux=$(sed -nE 's/^e2e (linux: .*)$/\1/p' "$log" | tail -1)
  [ -z "$linux" ] || counts+="${counts:+, }$linux"
  if [ "$rc" -ne 0 ]; then
    fail "$stage" "${counts:+$counts, }run failed (e2e/run.sh status $rc, log $log)"
  else
    result[$stage]=${counts:-"passed (no count)"}
  fi
}

step "host build and tests"
if build_tree "host tests" build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  ctest_stage "host tests" build/host host-tests
fi

step "main job (./run.sh on the default machine)"
if bash ./run.sh >build/run.log 2>"$logs/run.stderr" && grep -q '^== boot 1 ==$' build/run.log; then
  echo "./run.sh booted the default machine (report in build/run.log)"
  result["main job"]="ok"
else
  tail -40 build/run.log "$logs/run.stderr"
  fail "main job" "./run.sh failed or printed no boot report"
fi

step "fault sweep (every write cut and failed, the store full, every allocation failed)"
# The whole sweep, one shard per core; each shard prints its count line, the stage sums them.
if [ -x build/host/tools/sweep/sweep ]; then
  sweep_rc=0
  pids=()
  for ((i = 0; i < jobs; ++i)); do
    build/host/tools/sweep/sweep --shard "$i/$jobs" >"$logs/sweep.$i.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || sweep_rc=1; done
  grep -h '^FAIL\|^  ' "$logs"/sweep.*.log | head -40
  cases=$(sed -nE 's/.*power cuts ([0-9]+).*failing writes ([0-9]+).*full stores ([0-9]+).*failing allocations ([0-9]+).*/\1 \2 \3 \4/p' "$logs"/sweep.*.log |
          awk '{c+=$1; w+=$2; f+=$3; a+=$4} END {print c" power cuts, "w" failing writes, "f" full stores, "a" failing allocations"}')
  bad=$(grep -hc '^FAIL' "$logs"/sweep.*.log | awk '{s+=$1} END {print s+0}')
  result["fault sweep"]="$cases, $bad failed"
  [ "$sweep_rc" -eq 0 ] && [ "$bad" -eq 0 ] || failed=1
else
  fail "fault sweep" "not run (the host build failed)"
fi

step "sanitizer build and tests"
if build_tree "sanitizer tests" build/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_stage "sanitizer tests" build/asan asan-tests
fi

step "sanitizer build and tests with clang"
# clang's UndefinedBehaviorSanitizer sees what gcc's does not (references to packed fields).
if CC=clang CXX=clang++ build_tree "sanitizer tests (clang)" build/asan-clang -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_stage "sanitizer tests (clang)" build/asan-clang asan-clang-tests
fi

step "fuzz harnesses, briefly"
# Each libFuzzer harness for 2000 inputs from its seeds (fuzz/run.sh --minutes N is a campaign).
fuzz_rc=0
FUZZ_BUILD=$top/build/fuzz-brief fuzz/run.sh --runs 2000 --jobs "$jobs" >"$logs/fuzz.log" 2>&1 || fuzz_rc=$?
cat "$logs/fuzz.log"
fuzz_counts=$(awk '$1 != "harness" && NF == 4 && $2 ~ /^[0-9]+$/ {n++; e+=$2; f+=$4} END {if (n) print n" harnesses, "e" executions, "f" findings"}' "$logs/fuzz.log")
if [ "$fuzz_rc" -eq 0 ] && [ -n "$fuzz_counts" ]; then
  result["fuzz harnesses"]=$fuzz_counts
else
  fail "fuzz harnesses" "${fuzz_counts:-no count} (fuzz/run.sh status $fuzz_rc, log $logs/fuzz.log)"
fi

step "firmware images"
# build/uefi holds the images as shipped (ACPI PM timer at the maker's port 0x408, which on
# QEMU's q35 reads all ones: the drivers must still load). build/uefi-q35 puts the timer where
# q35 has it, so that the real time-stamp measurement runs in OVMF. Each build checks its images
# ("image check ok" lines).
checked=0
checks_failed=0
builds_failed=0
images_built=()
for tree in uefi uefi-q35; do
  extra=()
  [ "$tree" = uefi-q35 ] && extra=(-DACPI_PM_TIMER_PORT=0x608)
  log=$logs/images-$tree.log
  : >"$log"
  if cmake -S . -B "build/$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/uefi-toolchain.cmake" \
       -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null &&
     ninja -C "build/$tree" -j "$jobs" 2>&1 | tee "$log"; then
    images_built+=("$tree")
  else
    builds_failed=$((builds_failed + 1))
  fi
  checked=$((checked + $(grep -c '^image check ok ' "$log")))
  checks_failed=$((checks_failed + $(grep -c '^image check FAIL ' "$log")))
done
result[images]="$checked checked, $checks_failed failed"
[ "$builds_failed" -eq 0 ] || result[images]+=", $builds_failed of 2 builds failed"
[ "$builds_failed" -eq 0 ] && [ "$checks_failed" -eq 0 ] && [ "$checked" -gt 0 ] || failed=1

built() { local t; for t in "${images_built[@]}"; do [ "$t" = "$1" ] && return 0; done; return 1; }

step "real firmware (QEMU + OVMF), images as shipped"
if built uefi; then
  e2e_stage "real firmware (as shipped)" "$top/build/uefi" e2e-as-shipped
else
  fail "real firmware (as shipped)" "not run (its image build failed)"
fi

step "real firmware (QEMU + OVMF), timer port of q35"
if built uefi-q35; then
  e2e_stage "real firmware (q35 timer port)" "$top/build/uefi-q35" e2e-q35
else
  fail "real firmware (q35 timer port)" "not run (its image build failed)"
fi

finished=1
exit "$failed"
