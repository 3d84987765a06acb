#!/usr/bin/env bash
# The real-firmware run: boots QEMU with the distribution's OVMF, whose built-in shell (started
# first by the test drive's launcher) loads the boot-order driver from a FAT drive and then runs
# the test application, which loads the SMBIOS driver itself behind its shield; the serial
# console is the only console and is captured to a log. An AHCI disk, an NVMe disk, a USB stick
# and a NIC on an unconnected hub are the devices the boot candidate checks look at. Fails
# unless both drivers load with status Success, every check passes, the application's
# completion marker arrives and the SMBIOS table it wrote decodes.
# Then the steady-state series: the same machine, every device with a boot index, booted four
# times on one variable store with network boot off, and four times on a fresh store with it
# on; in each boot the application loads the boot-order driver with a spy in the firmware's
# SetVariable slot and opens the start gate. Every boot must end with one option per boot
# target in BootOrder, and from the third boot on the driver must not call SetVariable.
#
# usage: e2e/run.sh [UEFI_BUILD_DIR]
#   UEFI_BUILD_DIR  a uefi build directory; configured here when it holds no build yet
#                   (default: build/e2e-uefi under the source tree)
# environment:
#   E2E_ACCEL    auto (default: KVM when it works here, else TCG), kvm or tcg
#   E2E_TIMEOUT  seconds the firmware may run before it is stopped (default 240), per boot
#   E2E_STEADY_STATE  the steady-state series of boots on one variable store: auto (default:
#                only for the images as shipped, whose ACPI PM timer is at the maker's port),
#                1 (always), 0 (never), only (the series without the single boot)
#   E2E_STEADY_BOOTS  boots of each steady-state series (default 4, at least 3)
#   E2E_LINUX    the Linux step (e2e/linux_step.sh): auto (default: when the steady-state series
#                runs, so once per test run), 1 (always), 0 (never)
#   E2E_BOOT_SIM the simulator the Linux step compares with (default build/host's boot-sim)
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

# Writes the shell script: the lines given, between the check that FS0 is the test drive and
# the power-off. The drive is the only file system there, so the shell maps it as FS0.
write_startup() {
  local file=$1
  shift
  {
    printf '@echo -off\r\n'
    printf 'if not exist fs0:\\e2e\\%s.efi then\r\n' "$app"
    printf '  echo "e2e: FS0 is not the test drive"\r\n'
    printf '  reset -s\r\n'
    printf 'endif\r\n'
    printf 'fs0:\r\n'
    for line in "$@"; do printf '%s\r\n' "$line"; done
    printf 'reset -s\r\n'
  } >"$file"
}

# The test drive in DIR: drivers, application, launcher and DIR/startup.nsh.
make_test_drive() {
  local dir=$1 image=$1/drive.img
  rm -f "$image"
  mkfs.fat -C -n E2E "$image" 16384 >/dev/null
  mmd -i "$image" ::/e2e
  for image_name in "${drivers[@]}" "$app"; do
    mcopy -i "$image" "$build/$image_name.efi" "::/e2e/$image_name.efi"
  done
  mmd -i "$image" ::/EFI ::/EFI/BOOT
  mcopy -i "$image" "$build/$launcher.efi" ::/EFI/BOOT/BOOTX64.EFI
  mcopy -o -i "$image" "$dir/startup.nsh" ::/startup.nsh
}

# ---- the extra drives: small sparse files ----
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
# The AHCI, NVMe and USB drives' images in DIR.
make_extra_drives() {
  local dir=$1
  rm -f "$dir/ahci.img" "$dir/nvme.img" "$dir/usb.img" "$dir/nvme-part.img"
  truncate -s 8M "$dir/ahci.img"
  truncate -s 4M "$dir/nvme.img" "$dir/usb.img"
  # The AHCI disk: one partition (sectors 2048-14335) without a file system, for the
  # short-form expansion.
  write_mbr "$dir/ahci.img" "$ahci_mbr_signature" 0x83 2048 12288
  # The NVMe disk: one FAT partition (sectors 2048-8191) holding an operating system's loader,
  # \EFI\E2E\LOADER.EFI, for the option the application writes as the OS would. It maps after
  # the test drive (a later PCI slot), so the test drive stays FS0.
  write_mbr "$dir/nvme.img" "$nvme_mbr_signature" 0x0E 2048 6144
  mkfs.fat -C -n OSLOADER "$dir/nvme-part.img" 3072 >/dev/null
  mmd -i "$dir/nvme-part.img" ::/EFI ::/EFI/E2E
  mcopy -i "$dir/nvme-part.img" "$build/$launcher.efi" ::/EFI/E2E/LOADER.EFI
  dd if="$dir/nvme-part.img" of="$dir/nvme.img" bs=512 seek=2048 conv=notrunc status=none
  rm -f "$dir/nvme-part.img"
}

# ---- boot ----
qemu_pid=
pidfile=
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

# Boots once with the given accelerator: drives from DIR, variables file VARS (used as it is,
# not copied), console log and QEMU's output in LOGS. With boot indices "all" every device gets
# one, so that the firmware connects it and makes its own boot options for it; with "drive"
# only the test drive has one. Sets run_status: 0 powered off after the marker, 1 no marker,
# 2 the accelerator failed, 3 marker but no power-off; run_reason tells why for 1.
boot() {
  local with=$1 dir=$2 vars=$3 indices=$4 logs=$5
  local log=$logs/serial.log qemu_err=$logs/qemu.stderr
  pidfile=$logs/qemu.pid
  : >"$log"
  : >"$qemu_err"
  rm -f "$pidfile"
  run_reason=
  say "booting OVMF (accelerator $with, limit ${limit}s)"
  local ahci_index=() nvme_index=() usb_index=() nic_index=()
  if [ "$indices" = all ]; then
    ahci_index=(,bootindex=1)
    nvme_index=(,bootindex=2)
    usb_index=(,bootindex=3)
    nic_index=(,bootindex=4)
  fi
  timeout -k 5 "$limit" qemu-system-x86_64 \
    -machine q35 -m 256 -accel "$with" \
    -nographic -nodefaults -monitor none -serial "file:$log" -pidfile "$pidfile" \
    -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
    -drive if=pflash,format=raw,file="$vars" \
    -drive if=none,id=e2e,format=raw,file="$dir/drive.img" -device virtio-blk-pci,drive=e2e,bootindex=0 \
    -drive if=none,id=ahci,format=raw,file="$dir/ahci.img" \
    -device "ide-hd,drive=ahci,bus=ide.0,model=$ahci_model,serial=$ahci_serial${ahci_index[*]}" \
    -drive if=none,id=nvme,format=raw,file="$dir/nvme.img" \
    -device "nvme,drive=nvme,serial=$nvme_serial${nvme_index[*]}" \
    -device qemu-xhci,id=xhci -drive if=none,id=usb,format=raw,file="$dir/usb.img" \
    -device "usb-storage,bus=xhci.0,drive=usb,serial=$usb_serial,removable=on${usb_index[*]}" \
    -netdev hubport,id=hub0port0,hubid=0 -device "virtio-net-pci,netdev=hub0port0,romfile=${nic_index[*]}" \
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

# boot with the accelerator chosen once for the whole run: in auto mode the first boot tries
# KVM and, when it cannot run the firmware, boots again under TCG on the variables as they were.
resolved_accel=
case $accel in
  auto) kvm_usable || resolved_accel=tcg ;;
  kvm | tcg) resolved_accel=$accel ;;
  *) die "E2E_ACCEL must be auto, kvm or tcg" ;;
esac
boot_resolved() {
  local dir=$1 vars=$2 indices=$3 logs=$4
  mkdir -p "$logs"
  if [ -n "$resolved_accel" ]; then
    boot "$resolved_accel" "$dir" "$vars" "$indices" "$logs"
    return
  fi
  cp "$vars" "$logs/vars.before-kvm"
  boot kvm "$dir" "$vars" "$indices" "$logs"
  if [ "$run_status" -eq 2 ]; then
    local why
    why=$(grep -m1 -oE "$kvm_failure" "$logs/qemu.stderr" || echo 'no output')
    say "KVM cannot run the firmware here ($why); using TCG"
    cp "$logs/vars.before-kvm" "$vars"
    resolved_accel=tcg
    boot tcg "$dir" "$vars" "$indices" "$logs"
  else
    resolved_accel=kvm
  fi
  rm -f "$logs/vars.before-kvm"
}

# ---- verdict of one boot from its console log ----
problems=()
# Cleans LOGS/serial.log into LOGS/console.txt and adds what is wrong, prefixed by LABEL, to
# problems; the shell must have loaded the drivers named after LABEL. Prints the PASS and
# FAIL lines; returns 1 when something was wrong.
judge_boot() {
  local logs=$1 label=$2
  shift 2
  local log=$logs/serial.log clean=$logs/console.txt before=${#problems[@]}
  # Drop the console's escape sequences and carriage returns.
  sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' -e 's/\r//g' "$log" >"$clean"
  [ -n "$run_reason" ] && problems+=("$label$run_reason")
  [ "$run_status" -eq 2 ] && problems+=("${label}the accelerator could not run the firmware")
  [ "$run_status" -eq 3 ] && problems+=("${label}the machine did not power off after the run (reset -s)")
  local d line
  for d in "$@"; do
    line=$(grep -m1 -iF "\\e2e\\$d.efi'" "$clean" || true)
    if grep -qE "^Image 'fs0:\\\\e2e\\\\$d\\.efi' loaded at [0-9A-Fa-f]+ - Success\$" "$clean"; then
      say "${label}driver $d: loaded, Success"
    else
      problems+=("${label}driver $d did not load with status Success${line:+: $line}")
    fi
  done
  grep -E '^(PASS|FAIL) ' "$clean" || true
  local passed_lines failed_lines summary n m last
  passed_lines=$(grep -cE '^PASS ' "$clean" || true)
  failed_lines=$(grep -cE '^FAIL ' "$clean" || true)
  summary=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed$' "$clean" || true)
  if ! grep -qx "$marker" "$clean"; then
    problems+=("${label}no completion marker from the test application")
    last=$(grep -E '^(PASS|FAIL) ' "$clean" | tail -1 || true)
    [ -n "$last" ] && problems+=("${label}the last check reported was: $last")
  fi
  if [ -z "$summary" ]; then
    problems+=("${label}no summary line from the test application")
  elif [ "$(printf '%s\n' "$summary" | wc -l)" -ne 1 ]; then
    problems+=("${label}more than one summary line")
  else
    printf '%s\n' "$summary"
    n=$(printf '%s\n' "$summary" | sed -E 's/^e2e: ([0-9]+) passed, ([0-9]+) failed$/\1/')
    m=$(printf '%s\n' "$summary" | sed -E 's/^e2e: ([0-9]+) passed, ([0-9]+) failed$/\2/')
    [ "$n" -gt 0 ] || problems+=("${label}no check passed")
    [ "$m" -eq 0 ] || problems+=("${label}$m check(s) failed")
    [ "$n" -eq "$passed_lines" ] || problems+=("${label}summary says $n passed but $passed_lines PASS lines arrived")
    [ "$m" -eq "$failed_lines" ] || problems+=("${label}summary says $m failed but $failed_lines FAIL lines arrived")
  fi
  [ ${#problems[@]} -eq "$before" ]
}

# ---- the steady-state series: which builds run it ----
steady=${E2E_STEADY_STATE:-auto}
case $steady in
  auto)
    # Once per test run: for the images as shipped (the maker's ACPI PM timer port), not for
    # builds that move the timer, which changes nothing in the boot options.
    timer_port=$(sed -n 's/^ACPI_PM_TIMER_PORT:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    if [ -z "$timer_port" ] || [ "$((timer_port))" -eq $((0x408)) ]; then steady=1; else steady=0; fi
    ;;
  0 | 1 | only) ;;
  *) die "E2E_STEADY_STATE must be auto, 1, 0 or only" ;;
esac
steady_boots=${E2E_STEADY_BOOTS:-4}
case $steady_boots in
  '' | *[!0-9]*) die "E2E_STEADY_BOOTS must be a number of boots, 3 or more" ;;
esac
[ "$steady_boots" -ge 3 ] || die "E2E_STEADY_BOOTS must be 3 or more (the checks without writes begin at boot 3)"

case ${E2E_LINUX:-auto} in
  auto) [ "$steady" = 0 ] && linux_step=0 || linux_step=1 ;;
  0 | 1) linux_step=$E2E_LINUX ;;
  *) die "E2E_LINUX must be auto, 1 or 0" ;;
esac
# shellcheck source=e2e/linux_step.sh
source "$here/linux_step.sh"

begin=$SECONDS
failed_console=

# ---- the single boot with every check ----
if [ "$steady" != only ]; then
  startup_lines=()
  for d in "${shell_drivers[@]}"; do startup_lines+=("load fs0:\\e2e\\$d.efi"); done
  write_startup "$work/startup.nsh" "${startup_lines[@]}" "fs0:\\e2e\\$app.efi"
  make_test_drive "$work"
  make_extra_drives "$work"
  cp "$ovmf_vars" "$work/vars.fd"
  boot_resolved "$work" "$work/vars.fd" drive "$work"
  if ! judge_boot "$work" "" "${shell_drivers[@]}"; then failed_console=$work/console.txt; fi
  # The SMBIOS table the application wrote to the drive, decoded on the host by dmidecode.
  if smbios_out=$(python3 "$here/check_smbios_dump.py" "$work/drive.img" 2>&1); then
    printf '%s\n' "$smbios_out"
  else
    printf '%s\n' "$smbios_out"
    problems+=("the SMBIOS table written by the application did not decode as expected")
  fi
fi

# ---- the Linux step: the OS's own tools after the drivers' boot ----
[ "$linux_step" = 0 ] || run_linux_step

# ---- the steady-state series: four boots on one store, network boot off and then on ----
# Every device has a boot index, so the firmware connects it and keeps its own options for it
# next to the driver's. The application loads the driver itself, with its SetVariable spy in
# place, and opens the start gate; its command line names the series and the boot.
steady_lines=()
steady_failed=()
steady_passed=0
steady_failed_checks=0
steady_boots_run=0
declare -A steady_calls
if [ "$steady" != 0 ]; then
  steady_begin=$SECONDS
  for network in off on; do
    series=$work/steady-network-$network
    mkdir -p "$series"
    write_startup "$series/startup.nsh" "fs0:\\e2e\\$app.efi steady-state 1 network-$network"
    make_test_drive "$series"
    make_extra_drives "$series"
    cp "$ovmf_vars" "$series/vars.fd"
    for number in $(seq 1 "$steady_boots"); do
      label="network $network, boot $number: "
      write_startup "$series/startup.nsh" "fs0:\\e2e\\$app.efi steady-state $number network-$network"
      mcopy -o -i "$series/drive.img" "$series/startup.nsh" ::/startup.nsh
      logs=$series/boot-$number
      say "steady state, ${label}variable store $series/vars.fd"
      boot_resolved "$series" "$series/vars.fd" all "$logs"
      ok=1
      judge_boot "$logs" "steady state, $label" || ok=0
      # The boot ran this boot's checks of the series, not the ordinary list.
      expected=3
      [ "$number" -lt 3 ] || expected=4
      names="^(PASS|FAIL) steady-state/network-$network/boot-$number/[a-z-]+(:|\$)"
      reported=$(grep -cE "$names" "$logs/console.txt" || true)
      if [ "$reported" -ne "$expected" ]; then
        problems+=("steady state, ${label}$reported of the boot's $expected steady-state checks reported")
        ok=0
      fi
      steady_boots_run=$((steady_boots_run + 1))
      steady_passed=$((steady_passed + $(grep -cE "^PASS steady-state/network-$network/boot-$number/" "$logs/console.txt" || true)))
      steady_failed_checks=$((steady_failed_checks + $(grep -cE "^FAIL steady-state/network-$network/boot-$number/" "$logs/console.txt" || true)))
      line=$(grep -m1 '^steady-state writes: ' "$logs/console.txt" || true)
      calls=$(printf '%s\n' "$line" | sed -nE 's/^steady-state writes: [^:]*: ([0-9]+) SetVariable calls.*/\1/p')
      steady_calls[$network]+="${steady_calls[$network]:+ }${calls:-?}"
      steady_lines+=("${line:-steady-state writes: network $network, boot $number: no report (see $logs/console.txt)}")
      [ "$ok" -eq 1 ] || steady_failed+=("$logs/console.txt")
      # A boot that could not run leaves nothing for the next one to build on.
      [ "$run_status" -eq 0 ] || break
    done
  done
  printf '\n---- steady state: SetVariable calls of the driver per boot (from boot %d on there must be none) ----\n' 3
  printf '%s\n' "${steady_lines[@]}"
  say "steady-state series took $((SECONDS - steady_begin))s"
  # One line for test.sh's summary: the checks of every boot, and the driver's calls per boot.
  printf 'e2e steady state: %d boots, %d passed, %d failed, the driver'"'"'s SetVariable calls per boot: %s with network boot off, %s with it on\n' \
    "$steady_boots_run" "$steady_passed" "$steady_failed_checks" "${steady_calls[off]:-none}" "${steady_calls[on]:-none}"
fi
elapsed=$((SECONDS - begin))

if [ ${#problems[@]} -gt 0 ]; then
  {
    if [ -n "$failed_console" ]; then
      printf '\n---- console log (last 80 lines of %s) ----\n' "$failed_console"
      tail -n 80 "$failed_console"
      printf '\n'
      if [ -s "$work/qemu.stderr" ]; then
        printf -- '---- QEMU stderr ----\n'
        tail -n 20 "$work/qemu.stderr"
      fi
    fi
    # The application's own report of every steady-state boot that failed: the options as the
    # firmware left them, the driver's calls, the options it left and the count per boot target.
    for f in "${steady_failed[@]}"; do
      printf '\n---- %s (the application'"'"'s report) ----\n' "$f"
      sed -n '/^e2e: running /,/^'"$marker"'$/p' "$f" | grep -v "^$marker\$" || tail -n 80 "$f"
    done
    printf -- '----\n'
  } >&2
  for p in "${problems[@]}"; do printf 'e2e/run.sh: FAILED: %s\n' "$p" >&2; done
  exit 1
fi
where="console log: $work/serial.log"
[ "$steady" = 0 ] || where="$where; the series' logs: $work/steady-network-{off,on}/boot-N/"
say "passed in ${elapsed}s ($where)"
