#!/usr/bin/env bash
# Installs what is missing, builds gorrery.exe and starts it under Wine on its
# start page. With no X display it runs inside Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
export ORRERY_BUILD=$build
"$top/scripts/setup.sh"
"$top/scripts/build.sh" win32 >"$build/win32.build.log" 2>&1 || { tail -n 60 "$build/win32.build.log"; exit 1; }
# Windows need a real display driver here, so this prefix uses Wine's X11 driver.
export ORRERY_WINEPREFIX=$build/wine-x11
if [ -n "${DISPLAY:-}" ]; then
  "$top/scripts/wine-prefix.sh" "$ORRERY_WINEPREFIX" x11
  exec "$top/scripts/wine-run" "$build/win32/gorrery.exe" "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '"$0"/scripts/wine-prefix.sh "$ORRERY_WINEPREFIX" x11 && exec "$0"/scripts/wine-run "$1/win32/gorrery.exe" "${@:2}"' "$top" "$build" "$@"
