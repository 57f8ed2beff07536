#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test: the
# native sanitizer tests, the same and the Win32-only tests under Wine, and
# each fuzz target for a bounded time.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
export ORRERY_BUILD=$build
jobs=${ORRERY_JOBS:-$(nproc)}
fuzz_seconds=${ORRERY_FUZZ_SECONDS:-20}

"$top/scripts/setup.sh" || exit 1
for f in native win32 fuzz; do
  echo "== build $f"
  "$top/scripts/build.sh" "$f" >"$build/$f.build.log" 2>&1 || { tail -n 60 "$build/$f.build.log"; echo "build $f failed"; exit 1; }
done

"$top/scripts/wine-server.sh" start
# The prefix with Wine's X11 driver, for the runs under Xvfb (pixel tests,
# the screenshot): made before the tests, not by the first of them.
"$top/scripts/wine-prefix.sh" "$build/wine-x11" x11
trap '"$top/scripts/wine-server.sh" stop' EXIT

# Servers for the Win32 tests, which cannot start Unix programs under Wine:
# started here on free loopback ports, their ports passed in the environment.
servers_dir=$(mktemp -d /tmp/orrery-servers.XXXXXX)
trap '"$top/tests/servers.sh" stop "$servers_dir"; rm -rf "$servers_dir"; "$top/scripts/wine-server.sh" stop' EXIT
if "$top/tests/servers.sh" start "$servers_dir" >"$build/servers.log" 2>&1; then
  export ORRERY_NGINX_PORT=$(cat "$servers_dir/nginx.port") ORRERY_SERVERS_DIR=$servers_dir
else
  echo "servers: nginx did not start (see $build/servers.log); the Win32 HTTP tests will be skipped"
fi

# Test pictures are made by real tools, natively: Wine cannot run them.
sh "$top/src/images/testdata/make_images.sh" "$build/testdata/images" >"$build/testdata-images.log" 2>&1 \
  && export ORRERY_IMAGES_DIR=$build/testdata/images

passed=0 failed=0
count() {  # reads ctest's summary line
  local log=$1 line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local total=${line##* out of } bad
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    failed=$((failed + 1))
  fi
}

for f in native win32; do
  echo "== tests $f"
  (cd "$build/$f" && ctest -j"$jobs" --output-on-failure --timeout 600) 2>&1 | tee "$build/$f.test.log" | grep -vE '^ *Start |Test +#' || true
  count "$build/$f.test.log"
done

# A picture of the browser on its start page, kept with the test results.
if "$top/tests/screenshot.sh" "$build" "$build/artifacts/browser.png" >"$build/screenshot.log" 2>&1; then
  echo "screenshot: $build/artifacts/browser.png"
else
  echo "screenshot: not taken (see $build/screenshot.log)"
fi

echo "== fuzz (${fuzz_seconds}s each)"
fuzzers=$(find "$build/fuzz" -maxdepth 4 -type f -name '*_fuzz' -perm -u+x | sort)
for fz in $fuzzers; do
  name=$(basename "$fz")
  src=$(grep -rl --include='*.cmake' "orrery_fuzzer(${name}" "$top/src" | head -n 1)
  dir=$(dirname "${src:-$top/src}")
  corpus=$(mktemp -d)
  [ -d "$dir/${name}_corpus" ] && cp -r "$dir/${name}_corpus/." "$corpus/"
  dict=()
  [ -f "$dir/${name}.dict" ] && dict=(-dict="$dir/${name}.dict")
  ( "$fz" "${dict[@]}" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$corpus" \
      >"$build/fuzz-$name.log" 2>&1; echo $? >"$build/fuzz-$name.rc" ) &
  fzpids+=("$!:$name:$corpus")
done
for entry in "${fzpids[@]:-}"; do
  [ -n "$entry" ] || continue
  pid=${entry%%:*}; rest=${entry#*:}; name=${rest%%:*}; corpus=${rest#*:}
  wait "$pid"
  rc=$(cat "$build/fuzz-$name.rc")
  rm -rf "$corpus"
  if [ "$rc" = 0 ]; then
    echo "fuzz $name: clean"; passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED (rc $rc)"; tail -n 40 "$build/fuzz-$name.log"; failed=$((failed + 1))
  fi
done

echo "tests: $passed passed, $failed failed"
[ "$failed" = 0 ]
