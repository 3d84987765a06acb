#!/usr/bin/env bash
# The main job: boots both host driver images on the default machine in the testbed and
# prints what they did. Extra arguments go to the simulator.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/host boot-sim BootOrderDxe SmbiosOemDxe >/dev/null
exec build/host/tools/boot-sim/boot-sim "$@"
