#!/usr/bin/env bash
# The main job: boots both host driver images on the default machine in the testbed and
# prints what they did. Extra arguments go to the simulator, which runs in the caller's
# directory, so relative paths in them are the caller's. Build progress and build errors go to
# stderr: standard output is the simulator's report alone.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$top/build/host
targets=(boot-sim BootOrderDxe SmbiosOemDxe)
say() { printf 'run.sh: %s\n' "$*" >&2; }

bash "$top/scripts/install-deps.sh" >&2
[ -f "$build/build.ninja" ] ||
  say "first run: configuring and building the host build in $build (a minute or two)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
  { say "cmake could not configure $build (its errors are above)"; exit 1; }
# ninja's standard output carries its progress and the compiler's messages; its lines of no
# news are left out, so that an up-to-date build is silent.
ninja -C "$build" "${targets[@]}" |
  awk -v build="$build" '
    /^ninja: (Entering directory|no work to do)/ || /Re-checking globbed directories/ { next }
    !said && /^\[[0-9]+\/[0-9]+\] / { print "run.sh: building the simulator and the host driver images in " build; said = 1 }
    { print; fflush() }' >&2 ||
  { say "the build failed (the compiler's output is above)"; exit 1; }
# dmidecode (--dmidecode) lives in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin exec "$build/tools/boot-sim/boot-sim" "$@"
