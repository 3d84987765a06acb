#!/usr/bin/env bash
# e2e/check_linux_view.py on a console recorded from the real-firmware run's Linux step
# (data/linux_console.txt): the simulator on machines/qemu-e2e.json still shows what efibootmgr
# showed, and the checks catch an inactive option, a path given twice and a changed SMBIOS value.
# usage: linux_view_test.sh SOURCE_DIR BOOT_SIM SCRATCH_DIR
set -euo pipefail
src=$1 sim=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
console=$src/tests/tools/data/linux_console.txt
check() {
  python3 "$src/e2e/check_linux_view.py" --console "$1" --tree "$scratch/efivars" --boot-sim "$sim" \
    --machine "$src/machines/qemu-e2e.json" >"$scratch/out.txt" 2>&1
}
fail() { echo "linux_view_test: $*"; cat "$scratch/out.txt"; exit 1; }

check "$console" || fail "the recorded console does not pass"
grep -q '^linux view: ok Boot0100 in the simulator is efibootmgr'"'"'s$' "$scratch/out.txt" || fail "no Boot0100 comparison"
grep -q '^linux view: all checks passed$' "$scratch/out.txt" || fail "no verdict line"

sed 's/^Boot0005\* /Boot0005  /' "$console" >"$scratch/inactive.txt"
! check "$scratch/inactive.txt" || fail "an inactive option in efibootmgr's listing passed"
grep -q '^linux view: FAILED Boot0005 in the simulator is efibootmgr'"'"'s: ours \*' "$scratch/out.txt" || fail "no Boot0005 failure"

sed 's/^\(Boot0003\* .*\)\tPciRoot(0x0)\/Pci(0x3,0x0)\/USB(0,0)/\1\tPciRoot(0x0)\/Pci(0x1f,0x2)\/Sata(0,65535,0)/' "$console" >"$scratch/twice.txt"
! check "$scratch/twice.txt" || fail "a device path given twice passed"
grep -q '^linux view: FAILED no device path twice: PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)$' "$scratch/out.txt" || fail "no duplicate-path failure"
grep -q '^linux view: FAILED one option for the USB stick' "$scratch/out.txt" || fail "no missing-USB failure"

sed 's/^\tSerial Number: E2E-BB$/\tSerial Number: OTHER/' "$console" >"$scratch/smbios.txt"
! check "$scratch/smbios.txt" || fail "a changed SMBIOS value passed"
grep -q '^linux view: FAILED dmidecode decodes the six records' "$scratch/out.txt" || fail "no SMBIOS failure"
echo "linux_view_test: passed"
