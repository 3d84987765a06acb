#!/usr/bin/env bash
# Builds the Linux step's initramfs (gzip'd newc cpio) from the host's Debian packages:
# busybox-static, efibootmgr and dmidecode with the libraries they load, the efivarfs module of
# the kernel package, and an init that prints what the OS's own tools see on the serial console
# and powers off.
# usage: e2e/make_initramfs.sh OUTPUT EFIVARFS_MODULE
set -euo pipefail
out=$1
module=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,proc,sys,dev,tmp,lib64,lib/x86_64-linux-gnu}
cp /bin/busybox "$root/bin/busybox"
file_of() { command -v "$1" || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || { [ -x "/sbin/$1" ] && echo "/sbin/$1"; }; }
for tool in efibootmgr dmidecode; do
  path=$(file_of "$tool") || { echo "make_initramfs.sh: $tool is not installed" >&2; exit 1; }
  cp "$path" "$root/bin/$tool"
  # The libraries and the loader, where the programs look for them.
  for lib in $(ldd "$path" | sed -nE 's/.*=> (\/[^ ]+) .*/\1/p; s/^[[:space:]]*(\/[^ ]+) .*/\1/p'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
cp "$module" "$root/efivarfs.ko"
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
insmod /efivarfs.ko 2>/dev/null
mount -t efivarfs efivarfs /sys/firmware/efi/efivars || echo "e2e-linux: efivarfs did not mount"
echo "e2e-linux: begin efibootmgr"
efibootmgr -v
echo "e2e-linux: end efibootmgr $?"
echo "e2e-linux: begin dmidecode"
dmidecode
echo "e2e-linux: end dmidecode $?"
# The efivarfs tree, file by file as hex: the host writes it back into files.
for f in /sys/firmware/efi/efivars/*; do
  echo "e2e-linux: efivar ${f##*/} $(od -An -v -tx1 "$f" | tr -d ' \n')"
done
echo "E2E-LINUX-COMPLETE"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | sort | busybox cpio -o -H newc 2>/dev/null) | gzip -9 >"$out"
