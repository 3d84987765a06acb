#!/usr/bin/env bash
# The reports of every sample machine, text and JSON, against the ones kept in
# tests/tools/data/reports: a change of the simulator that changes a report shows here.
# usage: sample_reports.sh SOURCE_DIR BOOT_SIM [--update]
# (--update writes the kept reports anew; look at their diff before committing it.)
set -uo pipefail
src=$1 sim=$2 update=${3:-}
kept=$src/tests/tools/data/reports
out=$(mktemp -d)
trap 'rm -rf "$out" "$out.diff"' EXIT
cd "$src" || exit 1

# name, then the simulator's arguments; paths relative to the source, as the reports show them.
# The driver call chains are left out: their names depend on how the drivers were compiled.
runs=()
for m in machines/*.json; do
  n=$(basename "$m" .json)
  runs+=("$n.txt|$m --boots 4 --no-call-chains" "$n.json|$m --json --boots 4 --no-call-chains")
done
runs+=("every_event.txt|machines/default.json --no-call-chains --scenario tests/tools/data/every_event.json"
       "every_event.json|machines/default.json --no-call-chains --json --scenario tests/tools/data/every_event.json")

: >"$out/status.txt"
for r in "${runs[@]}"; do
  name=${r%%|*}
  read -ra args <<<"${r#*|}"
  "$sim" "${args[@]}" >"$out/$name" 2>/dev/null
  echo "$name: $?" >>"$out/status.txt"
done

if [ "$update" = --update ]; then
  rm -f "$kept"/*
  cp "$out"/* "$kept"/
  echo "sample_reports: wrote $(ls "$kept" | wc -l) files to $kept"
  exit 0
fi
status=0
for f in "$out"/*; do
  name=$(basename "$f")
  if ! diff -u "$kept/$name" "$f" >"$out.diff" 2>&1; then
    echo "sample_reports: $name differs from $kept/$name:"
    head -n 60 "$out.diff"
    status=1
  fi
done
for f in "$kept"/*; do
  [ -e "$out/$(basename "$f")" ] || { echo "sample_reports: $f is kept but no run makes it"; status=1; }
done
[ $status = 0 ] && echo "sample_reports: $(ls "$out" | wc -l) reports as kept"
exit $status
