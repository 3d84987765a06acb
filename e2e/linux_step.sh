# The Linux step of e2e/run.sh (sourced by it, after the single boot): the same machine boots
# the drivers and the test application again, and then Debian's own kernel (its EFI stub, from
# the distribution's kernel package) with an initramfs of busybox, efibootmgr and dmidecode
# (e2e/make_initramfs.sh). The console then carries `efibootmgr -v`, `dmidecode` and the
# efivarfs tree as hex; e2e/check_linux_view.py checks what the OS sees and compares it with
# the simulator's boot manager view of the same tree on machines/qemu-e2e.json.
# Adds to `problems`; prints one line for test.sh: "e2e linux: ..." (passed, failed or skipped).

linux_cache=${E2E_LINUX_CACHE:-$top/build/e2e-linux-cache}

# Prints the path of a kernel image of the distribution's package: installed in /boot, or
# taken out of the package (downloaded with apt-get, not installed) into the cache. Also sets
# linux_module to the kernel's efivarfs module. False with linux_skip_reason set when neither works.
find_debian_kernel() {
  local k release deb
  for k in /boot/vmlinuz-*; do
    [ -f "$k" ] || continue
    release=${k#/boot/vmlinuz-}
    if [ -f "/lib/modules/$release/kernel/fs/efivarfs/efivarfs.ko" ]; then
      linux_kernel=$k
      linux_module=/lib/modules/$release/kernel/fs/efivarfs/efivarfs.ko
      return 0
    fi
  done
  mkdir -p "$linux_cache"
  for k in "$linux_cache"/boot/vmlinuz-*; do
    [ -f "$k" ] || continue
    release=${k#"$linux_cache"/boot/vmlinuz-}
    if [ -f "$linux_cache/lib/modules/$release/kernel/fs/efivarfs/efivarfs.ko" ]; then
      linux_kernel=$k
      linux_module=$linux_cache/lib/modules/$release/kernel/fs/efivarfs/efivarfs.ko
      return 0
    fi
  done
  # The versioned package linux-image-amd64 depends on.
  local versioned
  versioned=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -nE 's/^ *Depends: (linux-image-[0-9][^ ]*)$/\1/p' | head -1)
  if [ -z "$versioned" ]; then
    linux_skip_reason="the package linux-image-amd64 is not known to apt here"
    return 1
  fi
  say "linux step: taking the kernel out of the package $versioned (downloaded with apt-get, not installed)"
  if ! (cd "$linux_cache" && apt-get download -qq "$versioned" >/dev/null 2>&1); then
    linux_skip_reason="apt-get download $versioned failed"
    return 1
  fi
  deb=$(ls "$linux_cache"/"$versioned"_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ] || ! dpkg-deb --fsys-tarfile "$deb" |
      tar -x -C "$linux_cache" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/fs/efivarfs/efivarfs.ko'; then
    linux_skip_reason="the kernel could not be taken out of $versioned"
    return 1
  fi
  rm -f "$deb"
  for k in "$linux_cache"/boot/vmlinuz-*; do
    release=${k#"$linux_cache"/boot/vmlinuz-}
    linux_kernel=$k
    linux_module=$linux_cache/lib/modules/$release/kernel/fs/efivarfs/efivarfs.ko
    [ -f "$linux_module" ] && return 0
  done
  linux_skip_reason="$versioned holds no kernel with an efivarfs module"
  return 1
}

run_linux_step() {
  local dir=$work/linux status sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  linux_kernel= linux_module= linux_skip_reason=
  if ! command -v busybox >/dev/null || ! command -v efibootmgr >/dev/null; then
    say "linux step: installing busybox-static and efibootmgr"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      busybox-static efibootmgr </dev/null >/dev/null 2>&1 || true
  fi
  if ! command -v busybox >/dev/null || ! command -v efibootmgr >/dev/null; then
    linux_skip_reason="busybox-static or efibootmgr could not be installed"
  elif ! find_debian_kernel; then
    :
  fi
  if [ -n "$linux_skip_reason" ]; then
    say "linux step: SKIPPED: $linux_skip_reason"
    printf 'e2e linux: skipped (%s)\n' "$linux_skip_reason"
    return
  fi
  local linux_begin=$SECONDS
  mkdir -p "$dir"
  say "linux step: kernel $linux_kernel"
  bash "$here/make_initramfs.sh" "$dir/initrd.img" "$linux_module" || {
    problems+=("linux step: the initramfs could not be built")
    printf 'e2e linux: failed (no initramfs)\n'
    return
  }
  local startup_lines=()
  for d in "${shell_drivers[@]}"; do startup_lines+=("load fs0:\\e2e\\$d.efi"); done
  # After the application, the kernel from the test drive; it powers the machine off.
  write_startup "$dir/startup.nsh" "${startup_lines[@]}" "fs0:\\e2e\\$app.efi" \
    "fs0:\\linux\\vmlinuz.efi initrd=\\linux\\initrd.img console=ttyS0 loglevel=3"
  make_test_drive "$dir"
  mmd -i "$dir/drive.img" ::/linux
  mcopy -i "$dir/drive.img" "$linux_kernel" ::/linux/vmlinuz.efi
  mcopy -i "$dir/drive.img" "$dir/initrd.img" ::/linux/initrd.img
  make_extra_drives "$dir"
  cp "$ovmf_vars" "$dir/vars.fd"
  local app_marker=$marker
  marker=E2E-LINUX-COMPLETE
  boot_resolved "$dir" "$dir/vars.fd" drive "$dir"
  marker=$app_marker
  status=$run_status
  local before=${#problems[@]}
  judge_boot "$dir" "linux step: " "${shell_drivers[@]}" >"$dir/judge.txt" || true
  [ "$status" -eq 0 ] || problems+=("linux step: the kernel's run did not end with its marker and a power-off${run_reason:+ ($run_reason)}")
  local sim=${E2E_BOOT_SIM:-$top/build/host/tools/boot-sim/boot-sim}
  if [ ! -x "$sim" ]; then
    say "linux step: building the simulator ($sim)"
    if [ ! -f "$top/build/host/build.ninja" ]; then
      cmake -S "$top" -B "$top/build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || true
    fi
    ninja -C "$top/build/host" boot-sim >/dev/null || true
  fi
  if ! python3 "$here/check_linux_view.py" --console "$dir/console.txt" --tree "$dir/efivars" --boot-sim "$sim" \
      --machine "$top/machines/qemu-e2e.json" | tee "$dir/check.txt"; then
    problems+=("linux step: what the OS sees is not what was expected (see $dir/check.txt, console $dir/console.txt)")
  fi
  say "linux step took $((SECONDS - linux_begin))s"
  if [ ${#problems[@]} -eq "$before" ]; then
    printf 'e2e linux: passed (%s)\n' "$(grep -c '^linux view: ok ' "$dir/check.txt" || true) checks"
  else
    printf 'e2e linux: failed\n'
  fi
}
