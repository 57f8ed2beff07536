#!/usr/bin/env bash
# HTTP benchmarks, printed, never asserted. Against nginx on loopback
# (tests/servers.sh):
#   - one 100 MB file: http_bench natively and the Win32 build under Wine,
#     against curl -o /dev/null; MB/s and the ratio to curl;
#   - 200 small pages one after the other in one window, over one kept
#     connection and with a new connection each time (Disable_KeepAlive).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
export ORRERY_BUILD=$build
runs=${ORRERY_BENCH_RUNS:-3}
pages=200

for p in /usr/sbin/nginx curl; do
  command -v "$p" >/dev/null || { echo "bench-http: $p is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# The native benchmark build, configured as scripts/build.sh bench does.
dirs=()
[ -n "${ORRERY_DIRS:-}" ] && dirs=(-DORRERY_DIRS="$ORRERY_DIRS")
cmake -S "$top" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DORRERY_BENCH=ON "${dirs[@]}" \
  >"$build/bench-http.configure.log" 2>&1 || { tail -n 40 "$build/bench-http.configure.log"; exit 1; }
cmake --build "$build/bench" --target http_bench >"$build/bench-http.build.log" 2>&1 \
  || { tail -n 40 "$build/bench-http.build.log"; exit 1; }
native=$build/bench/src/protocols/http_bench

# The Win32 program from the win32 build, when that build can be made.
win32=""
if [ ! -f "$build/win32/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build/win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DORRERY_JPEG_DIR="$build/deps/jpeg-mingw" "${dirs[@]}" >"$build/bench-http.win32.log" 2>&1 || true
fi
if cmake --build "$build/win32" --target http_bench >>"$build/bench-http.win32.log" 2>&1; then
  win32=$build/win32/src/protocols/http_bench.exe
else
  echo "bench-http: the Win32 http_bench did not build (see $build/bench-http.win32.log); Wine figures left out"
fi

work=$(mktemp -d /tmp/orrery-bench-http.XXXXXX)
cleanup() {
  "$top/tests/servers.sh" stop "$work" || true
  [ -z "$win32" ] || "$top/scripts/wine-server.sh" stop
  rm -rf "$work"
}
trap cleanup EXIT
"$top/tests/servers.sh" start "$work"
port=$(cat "$work/nginx.port")
base=http://127.0.0.1:$port
[ -z "$win32" ] || "$top/scripts/wine-server.sh" start

head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
size=$(stat -c %s "$work/www/big.bin")
echo "== one file of $((size / 1048576)) MB over loopback (best of $runs)"

# Best (shortest) time of a command that prints "... seconds S ..."; the
# command is run $runs times.
best_seconds() {
  local best="" s
  for _ in $(seq "$runs"); do
    s=$("$@" | awk '{ for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1) }')
    [ -n "$s" ] || { echo "bench-http: no figure from $*" >&2; return 1; }
    best=$(awk -v a="$s" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best"
}

curl_seconds() {
  local got
  got=$(curl -s -o /dev/null -w '%{size_download} %{time_total}' "$1")
  [ "${got%% *}" = "$size" ] || { echo "bench-http: curl fetched ${got%% *} bytes" >&2; return 1; }
  echo "seconds ${got#* }"
}

wine_bench() {
  "$top/scripts/wine-run" "$win32" "$@" | tr -d '\r'
}

mbps() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }

t_curl=$(best_seconds curl_seconds "$base/big.bin")
t_native=$(best_seconds "$native" "$base/big.bin")
printf '%-28s %8.3f s %9s MB/s\n' "curl -o /dev/null" "$t_curl" "$(mbps "$t_curl")"
printf '%-28s %8.3f s %9s MB/s   %.2f times as long as curl\n' "http_bench (native)" "$t_native" "$(mbps "$t_native")" \
  "$(awk -v a="$t_native" -v b="$t_curl" 'BEGIN { print a / b }')"
if [ -n "$win32" ]; then
  t_wine=$(best_seconds wine_bench "$base/big.bin")
  printf '%-28s %8.3f s %9s MB/s   %.2f times as long as curl\n' "http_bench.exe (Wine)" "$t_wine" "$(mbps "$t_wine")" \
    "$(awk -v a="$t_wine" -v b="$t_curl" 'BEGIN { print a / b }')"
fi

# Connections the last n requests in nginx's log came over.
connections_used() {
  tail -n "$1" "$work/access.log" | awk '{ print $1 }' | sort -u | wc -l
}

echo "== $pages small pages one after the other in one window (best of $runs)"
row() {
  local name=$1
  shift
  local t
  t=$(best_seconds "$@")
  printf '%-40s %8.3f s %7.3f ms a page   %d connections\n' "$name" "$t" \
    "$(awk -v t="$t" -v n="$pages" 'BEGIN { print t * 1000 / n }')" "$(connections_used "$pages")"
}
row "native, kept connection" "$native" --repeat "$pages" "$base/page.html"
row "native, new connection each" "$native" --repeat "$pages" --no-keepalive "$base/page.html"
row "native, loaded into the document" "$native" --repeat "$pages" --present "$base/page.html"
if [ -n "$win32" ]; then
  row "Wine, kept connection" wine_bench --repeat "$pages" "$base/page.html"
  row "Wine, new connection each" wine_bench --repeat "$pages" --no-keepalive "$base/page.html"
  row "Wine, loaded into the document" wine_bench --repeat "$pages" --present "$base/page.html"
fi
