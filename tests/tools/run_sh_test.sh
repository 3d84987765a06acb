#!/usr/bin/env bash
# run.sh as a user runs it, from another directory, without a real build: a copy of run.sh in a
# scratch checkout whose build/host holds the simulator under test, with stand-ins for the
# dependency installer, cmake and ninja (ninja: up to date, builds, or a compile error).
# usage: run_sh_test.sh SOURCE_DIR BOOT_SIM
set -euo pipefail
src=$1
sim=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
checkout=$tmp/checkout
mkdir -p "$checkout/scripts" "$checkout/build/host/tools/boot-sim" "$tmp/bin" "$tmp/elsewhere"
cp "$src/run.sh" "$checkout/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$checkout/scripts/install-deps.sh"
ln -s "$sim" "$checkout/build/host/tools/boot-sim/boot-sim"
: >"$checkout/build/host/build.ninja"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/bin/cmake"
cat >"$tmp/bin/ninja" <<'EOF'
#!/usr/bin/env bash
# FAKE_NINJA: uptodate, builds or fails; what ninja prints on its standard output.
echo "ninja: Entering directory \`$2'"
echo "[0/2] Re-checking globbed directories..."
case $FAKE_NINJA in
  uptodate) echo "ninja: no work to do." ;;
  builds) printf '[1/2] Building CXX object main.cpp.o\n[2/2] Linking CXX executable boot-sim\n' ;;
  fails)
    printf '[1/2] Building CXX object main.cpp.o\nFAILED: main.cpp.o\n'
    printf "main.cpp:7:3: error: expected ';' before 'return'\n"
    printf 'ninja: build stopped: subcommand failed.\n'
    exit 1 ;;
esac
EOF
chmod +x "$tmp/bin/cmake" "$tmp/bin/ninja" "$checkout/scripts/install-deps.sh"
cp "$src/machines/default.json" "$tmp/elsewhere/my.json"

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
# Runs run.sh from the scratch "elsewhere" directory; sets rc, out, err.
run() {
  local mode=$1
  shift
  rc=0
  (cd "$tmp/elsewhere" && PATH="$tmp/bin:$PATH" FAKE_NINJA=$mode bash "$checkout/run.sh" "$@" \
    >"$tmp/out" 2>"$tmp/err") || rc=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}

# Relative paths are the caller's: the machine is read, and the store written, where the caller is.
run uptodate my.json --store my.store
[ "$rc" -eq 0 ] || fail "relative paths: status $rc: $err"
[ -f "$tmp/elsewhere/my.store" ] || fail "relative paths: the store is not in the caller's directory"
[ ! -e "$checkout/my.store" ] || fail "relative paths: the store was written into the checkout"
[[ $out == "machine: desktop (my.json)"* ]] || fail "relative paths: stdout does not start with the report: ${out:0:200}"
[ -z "$err" ] || fail "up to date: something on stderr: $err"

# A build: progress on stderr, standard output the report alone.
run builds --json
[ "$rc" -eq 0 ] || fail "build: status $rc: $err"
[[ $err == *"building"* && $err == *"[2/2] Linking CXX executable boot-sim"* ]] || fail "build: no progress on stderr: $err"
printf '%s' "$out" | python3 -c 'import json, sys; json.load(sys.stdin)' || fail "build: stdout is not one JSON document"

# A compile error: the compiler's output is shown, the status is 1, nothing booted.
run fails
[ "$rc" -eq 1 ] || fail "compile error: status $rc"
[[ $err == *"main.cpp:7:3: error: expected ';' before 'return'"* ]] || fail "compile error: not shown: $err"
[[ $err == *"run.sh: the build failed"* ]] || fail "compile error: run.sh does not say the build failed: $err"
[ -z "$out" ] || fail "compile error: something on stdout: $out"

[ "$failures" -eq 0 ] || exit 1
echo "run.sh: 3 cases passed"
