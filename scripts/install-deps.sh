#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Corvane need,
# but only when one of them is missing. With --packaging also those that build,
# check and install the Debian package (packaging/check-package.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libuchardet-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev fonts-dejavu-core
  xvfb xauth xdg-utils
  clang libclang-rt-14-dev clang-format clang-tidy
  wine64 g++-mingw-w64-x86-64 xdotool wixl msitools
  g++-aarch64-linux-gnu qemu-user
  icu-devtools time
  help2man libcapstone-dev
)
if [ "${1:-}" = --packaging ]; then
  packages+=(dpkg-dev file lintian appstream desktop-file-utils)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
