#!/usr/bin/env bash
# Runs a Windows program of the build with Wine's X11 driver inside its own
# Xvfb, for the checks that read pixels of another program's windows (the
# null driver keeps each process's windows to itself).
#   run_x11.sh PREFIX PROGRAM [ARGS...]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$1
shift
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing" >&2; exit 1; }
export ORRERY_WINEPREFIX=$prefix ORRERY_PIXELS=1
# The server ends with the run: a later Xvfb is another display.
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0"/scripts/wine-prefix.sh "$ORRERY_WINEPREFIX" x11 || exit 1
  "$0"/scripts/wine-run "$@"
  status=$?
  WINEPREFIX=$ORRERY_WINEPREFIX wineserver -k </dev/null >/dev/null 2>&1
  exit $status' "$top" "$@"
