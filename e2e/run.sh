#!/usr/bin/env bash
# The real-firmware run: boots QEMU with the distribution's OVMF, whose built-in shell (started
# first by the test drive's launcher) loads the boot-order driver from a FAT drive and then runs
# the test application, which loads the SMBIOS driver itself behind its shield; the serial
# console is the only console and is captured to a log. An AHCI disk, an NVMe disk, a USB stick
# and a NIC on an unconnected hub are the devices the boot candidate checks look at. Fails
# unless both drivers load with status Success, every check passes, the application's
# completion marker arrives and the SMBIOS table it wrote decodes.
#
# usage: e2e/run.sh [UEFI_BUILD_DIR]
#   UEFI_BUILD_DIR  a uefi build directory; configured here when it holds no build yet
#                   (default: build/e2e-uefi under the source tree)
# environment:
#   E2E_ACCEL    auto (default: KVM when it works here, else TCG), kvm or tcg
#   E2E_TIMEOUT  seconds the firmware may run before it is stopped (default 240)
#   OVMF_CODE, OVMF_VARS  firmware files (default: Debian's 4 MiB OVMF build)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${1:-$top/build/e2e-uefi}
mkdir -p "$build"
build=$(cd "$build" && pwd)
accel=${E2E_ACCEL:-auto}
limit=${E2E_TIMEOUT:-240}
ovmf_code=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
marker=E2E-RUN-COMPLETE
drivers=(BootOrderDxe SmbiosOemDxe)
# The shell loads only these; the test application loads SmbiosOemDxe itself behind its
# shield of the platform configuration database, whose token numbers mean other things here.
shell_drivers=(BootOrderDxe)
app=E2eTestApp
# The test drive's \EFI\BOOT\BOOTX64.EFI: starts the built-in shell before any other boot
# option (the NIC's network boot attempts would take minutes).
launcher=E2eLauncher
# What the boot candidate checks expect of the extra drives (e2e/app/checks_boot_candidates.cpp).
ahci_model=E2E-AHCI-DISK
ahci_serial=E2EAHCI0001
ahci_mbr_signature=0xE2E0A1C1
nvme_serial=E2ENVME0001
nvme_mbr_signature=0xE2E0B1C2
usb_serial=E2EUSB0001

say() { printf 'e2e/run.sh: %s\n' "$*"; }
die() { printf 'e2e/run.sh: FAILED: %s\n' "$*" >&2; exit 1; }

# ---- tools: install what is missing (runs as root under CI; no prompts) ----
need_packages=()
command -v qemu-system-x86_64 >/dev/null || need_packages+=(qemu-system-x86)
[ -e "$ovmf_code" ] && [ -e "$ovmf_vars" ] || need_packages+=(ovmf)
command -v mcopy >/dev/null || need_packages+=(mtools)
command -v mkfs.fat >/dev/null || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ] || need_packages+=(dosfstools)
command -v python3 >/dev/null || need_packages+=(python3)
command -v dmidecode >/dev/null || [ -x /usr/sbin/dmidecode ] || need_packages+=(dmidecode)
command -v timeout >/dev/null || need_packages+=(coreutils)
if [ ${#need_packages[@]} -gt 0 ]; then
  say "installing ${need_packages[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq </dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need_packages[@]}" </dev/null
fi
PATH=$PATH:/usr/sbin:/sbin
[ -e "$ovmf_code" ] || die "no firmware code file $ovmf_code"
[ -e "$ovmf_vars" ] || die "no firmware variables file $ovmf_vars"

# ---- images ----
if [ ! -f "$build/build.ninja" ]; then
  say "configuring the uefi build in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/uefi-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" >/dev/null || { ninja -C "$build" 2>&1 | tail -40; die "the uefi build failed"; }
for image in "${drivers[@]}" "$app" "$launcher"; do
  [ -f "$build/$image.efi" ] || die "$build/$image.efi was not built"
done
python3 "$here/check_images.py" --driver "$build/BootOrderDxe.efi" --driver "$build/SmbiosOemDxe.efi" \
  --application "$build/$app.efi" --application "$build/$launcher.efi" || die "image check"

# ---- the FAT drive: drivers, application and the shell script that runs them ----
work=$build/e2e-run
rm -rf "$work"
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1
esp=$work/drive.img
mkfs.fat -C -n E2E "$esp" 16384 >/dev/null
mmd -i "$esp" ::/e2e
for image in "${drivers[@]}" "$app"; do
  mcopy -i "$esp" "$build/$image.efi" "::/e2e/$image.efi"
done
mmd -i "$esp" ::/EFI ::/EFI/BOOT
mcopy -i "$esp" "$build/$launcher.efi" ::/EFI/BOOT/BOOTX64.EFI
# The drive is the only file system, so the shell maps it as FS0.
{
  printf '@echo -off\r\n'
  printf 'if not exist fs0:\\e2e\\%s.efi then\r\n' "$app"
  printf '  echo "e2e: FS0 is not the test drive"\r\n'
  printf '  reset -s\r\n'
  printf 'endif\r\n'
  printf 'fs0:\r\n'
  for d in "${shell_drivers[@]}"; do printf 'load fs0:\\e2e\\%s.efi\r\n' "$d"; done
  printf 'fs0:\\e2e\\%s.efi\r\n' "$app"
  printf 'reset -s\r\n'
} >"$work/startup.nsh"
mcopy -i "$esp" "$work/startup.nsh" ::/startup.nsh

# ---- the extra drives: small sparse files ----
truncate -s 8M "$work/ahci.img"
truncate -s 4M "$work/nvme.img" "$work/usb.img"
# An MBR with one partition: image, disk signature, partition type, first sector, sectors.
write_mbr() {
  python3 - "$@" <<'PY'
import struct, sys
image, signature, kind, start, size = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16), int(sys.argv[4]), int(sys.argv[5])
mbr = bytearray(512)
struct.pack_into('<I', mbr, 440, signature)
struct.pack_into('<B3sB3sII', mbr, 446, 0, b'\0' * 3, kind, b'\0' * 3, start, size)
mbr[510:512] = b'\x55\xaa'
with open(image, 'r+b') as disk:
    disk.write(mbr)
PY
}
# The AHCI disk: one partition (sectors 2048-14335) without a file system, for the short-form
# expansion.
write_mbr "$work/ahci.img" "$ahci_mbr_signature" 0x83 2048 12288
# The NVMe disk: one FAT partition (sectors 2048-8191) holding an operating system's loader,
# \EFI\E2E\LOADER.EFI, for the option the application writes as the OS would. It maps after the
# test drive (a later PCI slot), so the test drive stays FS0.
write_mbr "$work/nvme.img" "$nvme_mbr_signature" 0x0E 2048 6144
rm -f "$work/nvme-part.img"
mkfs.fat -C -n OSLOADER "$work/nvme-part.img" 3072 >/dev/null
mmd -i "$work/nvme-part.img" ::/EFI ::/EFI/E2E
mcopy -i "$work/nvme-part.img" "$build/$launcher.efi" ::/EFI/E2E/LOADER.EFI
dd if="$work/nvme-part.img" of="$work/nvme.img" bs=512 seek=2048 conv=notrunc status=none

# ---- boot ----
log=$work/serial.log
qemu_err=$work/qemu.stderr
qemu_pid=
pidfile=$work/qemu.pid
# Stops the run we started: timeout passes TERM on to QEMU; QEMU's own pid is the fallback.
stop_qemu() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.5; done
    if kill -0 "$qemu_pid" 2>/dev/null && [ -s "$pidfile" ]; then kill -9 "$(cat "$pidfile")" 2>/dev/null || true; fi
  fi
  if [ -n "$qemu_pid" ]; then wait "$qemu_pid" 2>/dev/null || true; fi
  qemu_pid=
}
trap stop_qemu EXIT
trap 'stop_qemu; exit 130' INT TERM

kvm_usable() { [ -r /dev/kvm ] && [ -w /dev/kvm ]; }
kvm_failure='KVM internal error|failed to initialize kvm|Could not access KVM'

# Boots once with the given accelerator; sets run_status: 0 powered off after the marker,
# 1 no marker, 2 the accelerator failed, 3 marker but no power-off.
boot() {
  local with=$1
  cp "$ovmf_vars" "$work/vars.fd"
  : >"$log"
  : >"$qemu_err"
  rm -f "$pidfile"
  say "booting OVMF (accelerator $with, limit ${limit}s)"
  timeout -k 5 "$limit" qemu-system-x86_64 \
    -machine q35 -m 256 -accel "$with" \
    -nographic -nodefaults -monitor none -serial "file:$log" -pidfile "$pidfile" \
    -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
    -drive if=pflash,format=raw,file="$work/vars.fd" \
    -drive if=none,id=e2e,format=raw,file="$esp" -device virtio-blk-pci,drive=e2e,bootindex=0 \
    -drive if=none,id=ahci,format=raw,file="$work/ahci.img" \
    -device ide-hd,drive=ahci,bus=ide.0,model="$ahci_model",serial="$ahci_serial" \
    -drive if=none,id=nvme,format=raw,file="$work/nvme.img" -device nvme,drive=nvme,serial="$nvme_serial" \
    -device qemu-xhci,id=xhci -drive if=none,id=usb,format=raw,file="$work/usb.img" \
    -device usb-storage,bus=xhci.0,drive=usb,serial="$usb_serial",removable=on \
    -netdev hubport,id=hub0port0,hubid=0 -device virtio-net-pci,netdev=hub0port0,romfile= \
    -nic none \
    </dev/null >/dev/null 2>"$qemu_err" &
  qemu_pid=$!
  local started=$SECONDS marker_at=
  while kill -0 "$qemu_pid" 2>/dev/null; do
    sleep 0.5
    if [ "$with" = kvm ]; then
      # A host whose KVM cannot run the firmware stops it at once; fall back to TCG.
      if grep -qE "$kvm_failure" "$qemu_err" ||
         { [ ! -s "$log" ] && [ $((SECONDS - started)) -ge 30 ]; }; then
        stop_qemu
        run_status=2
        return
      fi
    fi
    if [ -z "$marker_at" ] && tr -d '\r' <"$log" | grep -q "$marker"; then marker_at=$SECONDS; fi
    if [ -n "$marker_at" ] && [ $((SECONDS - marker_at)) -ge 20 ]; then
      stop_qemu
      run_status=3
      return
    fi
  done
  local rc=0
  wait "$qemu_pid" || rc=$?
  qemu_pid=
  if [ "$with" = kvm ] && { [ ! -s "$log" ] || grep -qE "$kvm_failure" "$qemu_err"; }; then
    run_status=2
  elif tr -d '\r' <"$log" | grep -q "$marker"; then
    run_status=0
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    run_status=1
    run_reason="the firmware was stopped at the ${limit}s limit"
  else
    run_status=1
    run_reason="QEMU exited with status $rc before the completion marker"
  fi
}

begin=$SECONDS
run_status=1
run_reason=
case $accel in
  auto)
    if kvm_usable; then
      boot kvm
      if [ "$run_status" -eq 2 ]; then
        say "KVM cannot run the firmware here ($(grep -m1 -oE "$kvm_failure" "$qemu_err" || echo 'no output')); using TCG"
        boot tcg
      fi
    else
      boot tcg
    fi
    ;;
  kvm | tcg) boot "$accel" ;;
  *) die "E2E_ACCEL must be auto, kvm or tcg" ;;
esac
elapsed=$((SECONDS - begin))

# ---- verdict from the console log ----
clean=$work/console.txt
# Drop the console's escape sequences and carriage returns.
sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' -e 's/\r//g' "$log" >"$clean"

problems=()
[ -n "$run_reason" ] && problems+=("$run_reason")
[ "$run_status" -eq 2 ] && problems+=("the accelerator could not run the firmware")
[ "$run_status" -eq 3 ] && problems+=("the machine did not power off after the run (reset -s)")
for d in "${shell_drivers[@]}"; do
  line=$(grep -m1 -iF "\\e2e\\$d.efi'" "$clean" || true)
  if grep -qE "^Image 'fs0:\\\\e2e\\\\$d\\.efi' loaded at [0-9A-Fa-f]+ - Success\$" "$clean"; then
    say "driver $d: loaded, Success"
  else
    problems+=("driver $d did not load with status Success${line:+: $line}")
  fi
done
grep -E '^(PASS|FAIL) ' "$clean" || true
passed_lines=$(grep -cE '^PASS ' "$clean" || true)
failed_lines=$(grep -cE '^FAIL ' "$clean" || true)
summary=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed$' "$clean" || true)
if ! grep -qx "$marker" "$clean"; then
  problems+=("no completion marker from the test application")
  last=$(grep -E '^(PASS|FAIL) ' "$clean" | tail -1 || true)
  [ -n "$last" ] && problems+=("the last check reported was: $last")
fi
if [ -z "$summary" ]; then
  problems+=("no summary line from the test application")
elif [ "$(printf '%s\n' "$summary" | wc -l)" -ne 1 ]; then
  problems+=("more than one summary line")
else
  printf '%s\n' "$summary"
  n=$(printf '%s\n' "$summary" | sed -E 's/^e2e: ([0-9]+) passed, ([0-9]+) failed$/\1/')
  m=$(printf '%s\n' "$summary" | sed -E 's/^e2e: ([0-9]+) passed, ([0-9]+) failed$/\2/')
  [ "$n" -gt 0 ] || problems+=("no check passed")
  [ "$m" -eq 0 ] || problems+=("$m check(s) failed")
  [ "$n" -eq "$passed_lines" ] || problems+=("summary says $n passed but $passed_lines PASS lines arrived")
  [ "$m" -eq "$failed_lines" ] || problems+=("summary says $m failed but $failed_lines FAIL lines arrived")
fi

# The SMBIOS table the application wrote to the drive, decoded on the host by dmidecode.
if smbios_out=$(python3 "$here/check_smbios_dump.py" "$esp" 2>&1); then
  printf '%s\n' "$smbios_out"
else
  printf '%s\n' "$smbios_out"
  problems+=("the SMBIOS table written by the application did not decode as expected")
fi

if [ ${#problems[@]} -gt 0 ]; then
  {
    printf '\n---- console log (last 80 lines of %s) ----\n' "$log"
    tail -n 80 "$clean"
    printf '\n'
    if [ -s "$qemu_err" ]; then
      printf -- '---- QEMU stderr ----\n'
      tail -n 20 "$qemu_err"
    fi
    printf -- '----\n'
  } >&2
  for p in "${problems[@]}"; do printf 'e2e/run.sh: FAILED: %s\n' "$p" >&2; done
  exit 1
fi
say "passed in ${elapsed}s (console log: $log)"
