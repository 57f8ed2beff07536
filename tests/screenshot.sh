#!/usr/bin/env bash
# Keeps a picture of the browser showing its start page, as a person would
# see it, as a test artifact: OUT (a PNG). Runs gorrery.exe with Wine's X11
# driver inside its own Xvfb and its own prefix.
#   screenshot.sh BUILD OUT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
out=$2
export ORRERY_WINEPREFIX=$build/wine-x11 OUT=$out EXE=$build/win32/gorrery.exe TOP=$top
mkdir -p "$(dirname "$out")"
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  "$TOP"/scripts/wine-prefix.sh "$ORRERY_WINEPREFIX" x11 || exit 1
  "$TOP"/scripts/wine-run "$EXE" -local -nosplash &
  # The start page is shown once its title is in the caption.
  shown=0
  for i in $(seq 1 150); do
    xdotool search --name "Welcome to Grand Orrery" >/dev/null 2>&1 && { shown=1; break; }
    sleep 0.2
  done
  status=1
  if [ "$shown" = 1 ]; then
    sleep 1  # the pictures of the page are drawn after the text
    import -window root "$OUT" && status=0
  fi
  WINEPREFIX=$ORRERY_WINEPREFIX wineserver -k </dev/null >/dev/null 2>&1
  exit $status'
