#!/usr/bin/env bash
# Runs every test: host tests, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# the firmware-image build with its image check, and the real-firmware run in QEMU + OVMF.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh

step() { printf '\n==== %s ====\n' "$*"; }

step "host build and tests"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/host -j "$jobs"
ctest --test-dir build/host --output-on-failure -j "$jobs"

step "main job (./run.sh on the default machine)"
bash ./run.sh >build/run.log 2>&1 || { tail -40 build/run.log; echo "./run.sh failed"; exit 1; }
grep -q '^== boot 1 ==$' build/run.log || { tail -40 build/run.log; echo "./run.sh printed no boot report"; exit 1; }
echo "./run.sh booted the default machine (report in build/run.log)"

step "sanitizer build and tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
ninja -C build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "firmware images"
# build/uefi holds the images as shipped (ACPI PM timer at the maker's port 0x408, which on
# QEMU's q35 reads all ones: the drivers must still load). build/uefi-q35 puts the timer where
# q35 has it, so that the real time-stamp measurement runs in OVMF.
cmake -S . -B build/uefi -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/uefi-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/uefi -j "$jobs"
cmake -S . -B build/uefi-q35 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/uefi-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DACPI_PM_TIMER_PORT=0x608 >/dev/null
ninja -C build/uefi-q35 -j "$jobs"

step "real firmware (QEMU + OVMF), images as shipped"
bash e2e/run.sh "$top/build/uefi"

step "real firmware (QEMU + OVMF), timer port of q35"
bash e2e/run.sh "$top/build/uefi-q35"
