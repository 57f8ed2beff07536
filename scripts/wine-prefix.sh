#!/usr/bin/env bash
# Creates the project's Wine prefix (never ~/.wine), quietly, once.
#   wine-prefix.sh DIR [x11]
# The default prefix uses Wine's null graphics driver: windows, painting,
# timers, Winsock messages and DDE all work without an X display. The x11
# variant is for screenshots under Xvfb.
set -euo pipefail
prefix=$(realpath -m "$1")
driver=${2:-null}
# Bump when the settings below change: an existing prefix then gets them too.
version=2
[ "$(cat "$prefix/.orrery-ready" 2>/dev/null)" = "$version" ] && exit 0
# Tests start in parallel: one of them sets the prefix up, the rest wait.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ "$(cat "$prefix/.orrery-ready" 2>/dev/null)" = "$version" ] && exit 0
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$prefix"
[ -f "$prefix/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
reg() { wine reg add "$1" /v "$2" /t "$3" /d "$4" /f </dev/null >/dev/null 2>&1; }
reg 'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0
reg 'HKCU\Software\Wine\Drivers' Audio REG_SZ ''
reg 'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N
# The classic faces, mapped onto Liberation so text metrics are the ones
# Windows would give (Arial already maps; these two would fall back to sans).
reg 'HKCU\Software\Wine\Fonts\Replacements' 'Times New Roman' REG_SZ 'Liberation Serif'
reg 'HKCU\Software\Wine\Fonts\Replacements' 'Courier New' REG_SZ 'Liberation Mono'
if [ "$driver" = null ]; then
  reg 'HKCU\Software\Wine\Drivers' Graphics REG_SZ null
fi
# Pin the fonts: Wine's own plus Liberation, so text metrics are the same on every machine.
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -f /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
cp -f /usr/share/fonts/truetype/liberation/*.ttf "$fonts/" 2>/dev/null || true
# The server that set the prefix up has no display; a program started
# under Xvfb while it lingers could not create windows. End it now.
wineserver -k </dev/null >/dev/null 2>&1 || true
echo "$version" >"$prefix/.orrery-ready"
