#!/usr/bin/env bash
# Installs what the build and the tests need, once: Debian packages (as root),
# libjpeg for mingw built from Debian's source, and a project-local Wine prefix.
# Idempotent: a second run finds everything and returns at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
mkdir -p "$build"

packages=(
  cmake g++ make ccache python3 pkg-config
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth xdotool fonts-wine fonts-liberation
  googletest libgtest-dev libbenchmark-dev libjpeg-dev
  clang libclang-rt-14-dev
  dpkg-dev nasm
  libjpeg-turbo-progs gifsicle imagemagick netpbm python3-pil
  nginx-light libnginx-mod-http-echo tinyproxy socat curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  # Packages must not start their daemons here: tests start their own servers.
  [ -x /usr/sbin/policy-rc.d ] || { printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; }
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$top/scripts/build-libjpeg.sh" "$build/deps"
"$top/scripts/wine-prefix.sh" "$build/wine"
