#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang) in build/fuzz and runs them, at most --jobs at a time.
#   fuzz/run.sh --minutes N [harness...]   a campaign of N minutes per harness
#   fuzz/run.sh --runs N [harness...]      N inputs per harness (the test command's brief run)
# Per harness it prints executions, coverage (libFuzzer's cov: of its last stats line) and
# findings (crash-, leak-, timeout- and oom- files under build/fuzz/findings/<harness>/).
# The corpus grows in build/fuzz/corpus/<harness>, starting from fuzz/seeds/<harness>.
# Exit status 1 when any harness has a finding.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build/fuzz}  # another folder keeps a second run apart
MINUTES="" RUNS="" JOBS=6
HARNESSES=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) MINUTES=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    -h|--help) sed -n 2,8p "$0"; exit 0 ;;
    *) HARNESSES+=("$1"); shift ;;
  esac
done
[ -n "$MINUTES$RUNS" ] || { echo "usage: fuzz/run.sh --minutes N | --runs N [--jobs J] [harness...]" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON >/dev/null || exit 1
ninja -C "$BUILD" -j8 >"$BUILD/build.log" 2>&1 || { tail -30 "$BUILD/build.log"; exit 1; }
if [ ${#HARNESSES[@]} -eq 0 ]; then
  for f in "$ROOT"/fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); HARNESSES+=("$n"); done
fi

run_one() {
  local h=$1 corpus=$BUILD/corpus/$1 findings=$BUILD/findings/$1
  mkdir -p "$corpus" "$findings"
  local limit
  if [ -n "$MINUTES" ]; then limit="-max_total_time=$((MINUTES * 60))"; else limit="-runs=$RUNS"; fi
  # The pool's balance is checked after every input; the host leak scan is left off, as the
  # pool's quarantine of freed blocks would make it scan after nearly every input.
  "$BUILD/fuzz/${h}_fuzz" $limit -detect_leaks=0 -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$ROOT/fuzz/seeds/$h" >"$BUILD/$h.log" 2>&1
}

for h in "${HARNESSES[@]}"; do
  [ -x "$BUILD/fuzz/${h}_fuzz" ] || { echo "no harness $h" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  run_one "$h" &
done
wait

status=0
printf '%-16s %14s %8s %9s\n' harness executions cov findings
for h in "${HARNESSES[@]}"; do
  log=$BUILD/$h.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$BUILD/findings/$h" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-16s %14s %8s %9s\n' "$h" "${execs:-?}" "${cov:-?}" "$found"
  if [ "$found" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    grep -m3 -E 'invariant broken|ERROR: |SUMMARY' "$log" | sed "s/^/  $h: /"
    find "$BUILD/findings/$h" -type f | sed "s/^/  $h: /"
  fi
done
exit $status
