#!/usr/bin/env bash
# libjpeg for the mingw build, made once from Debian's own libjpeg-turbo source
# package. The result (headers and libjpeg.a) lands in DEPS/jpeg-mingw.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$top/build/deps}
out=$deps/jpeg-mingw
[ -f "$out/lib/libjpeg.a" ] && [ -f "$out/include/jpeglib.h" ] && exit 0
mkdir -p "$deps/apt" "$deps/src"

# A private sources list with a deb-src line for the mirror apt already uses,
# so /etc/apt is left alone.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
         | grep -oE 'https?://[^ ]*debian[^ ]*' | grep -v security | grep -E '/debian/?$' | head -n 1 || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' "$mirror" >"$deps/apt/sources.list"
opts=(-o Dir::Etc::SourceList="$deps/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
      -o Dir::State::Lists="$deps/apt/lists" -o Dir::Cache="$deps/apt/cache" -o Debug::NoLocking=1)
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
if ! ls -d "$deps"/src/libjpeg-turbo-*/ >/dev/null 2>&1; then
  apt-get "${opts[@]}" update -q >/dev/null
  (cd "$deps/src" && apt-get "${opts[@]}" source -q libjpeg-turbo >/dev/null)
fi
srcdir=$(ls -d "$deps"/src/libjpeg-turbo-*/ | head -n 1)
cmake -S "$srcdir" -B "$deps/jpeg-build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=ON -DCMAKE_INSTALL_PREFIX="$deps/jpeg-install" >/dev/null
cmake --build "$deps/jpeg-build" --target jpeg-static -j"$(nproc)" >/dev/null
mkdir -p "$out/include" "$out/lib"
cp "$deps/jpeg-build/libjpeg.a" "$out/lib/"
cp "$srcdir"/jpeglib.h "$srcdir"/jmorecfg.h "$srcdir"/jerror.h "$deps/jpeg-build/jconfig.h" "$out/include/"
echo "libjpeg for mingw: $out"
