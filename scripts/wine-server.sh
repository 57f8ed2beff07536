#!/usr/bin/env bash
# start|stop a persistent wineserver for the project's prefix. Without it
# every Wine start whose output goes to a pipe (as under ctest) costs seconds.
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${ORRERY_WINEPREFIX:-${ORRERY_BUILD:-$top/build}/wine} WINEARCH=win32 WINEDEBUG=-all
case $1 in
  start)
    "$top/scripts/wine-prefix.sh" "$WINEPREFIX"
    (unset DISPLAY; wineserver -p </dev/null >/dev/null 2>&1; wine cmd /c exit </dev/null >/dev/null 2>&1) ;;
  stop) wineserver -k </dev/null >/dev/null 2>&1 || true ;;
esac
