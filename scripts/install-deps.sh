#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, only those that are missing.
# Debian's kernel for the e2e run's Linux step (package linux-image-amd64) is not installed
# here: e2e/linux_step.sh takes the kernel image and its efivarfs module out of the package
# (apt-get download, into build/e2e-linux-cache), or uses an installed /boot/vmlinuz-*.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld llvm libgtest-dev libgmock-dev googletest
          nlohmann-json3-dev python3 qemu-system-x86 ovmf mtools dosfstools dmidecode busybox-static efibootmgr)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

