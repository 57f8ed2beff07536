#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   native  g++ with AddressSanitizer and UBSan (portable code and its tests)
#   win32   mingw-w64 i686: gorrery.exe, orrery-dump.exe and the Wine tests
#   fuzz    clang with libFuzzer (portable parsers and decoders)
#   bench   optimised native build without sanitizers, for benchmarks
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
flavour=${1:?usage: build.sh native|win32|fuzz|bench}
jobs=${ORRERY_JOBS:-$(nproc)}
# ccache: paths inside the checkout are hashed relative to it, so a fresh
# clone in another folder (as CI makes) still hits the cache.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
args=(-S "$top" -B "$build/$flavour" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${ORRERY_DIRS:-}" ]; then args+=(-DORRERY_DIRS="$ORRERY_DIRS"); else args+=(-UORRERY_DIRS); fi
case $flavour in
  native) ;;
  win32) args+=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DORRERY_JPEG_DIR="$build/deps/jpeg-mingw") ;;
  fuzz) args+=(-DORRERY_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  bench) args+=(-DORRERY_BENCH=ON -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "build.sh: unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake "${args[@]}" >"$build/$flavour.configure.log" 2>&1 || { cat "$build/$flavour.configure.log" >&2; exit 1; }
cmake --build "$build/$flavour" -j"$jobs"
