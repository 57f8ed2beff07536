#!/usr/bin/env bash
# Benchmarks, printed, never asserted. Builds the optimised native flavour
# (build/bench) and runs:
#   - tokenizer + builder throughput on a ~10 MB HTML document made from
#     Debian's installed HTML documentation;
#   - orrery-dump --text against w3m -dump and links -dump on the same file;
#   - HTTP throughput and keep-alive over loopback (scripts/bench-http.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORRERY_BUILD:-$top/build}
export ORRERY_BUILD=$build
"$top/scripts/setup.sh"
for p in w3m links hyperfine giflib-tools time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null
done
"$top/scripts/build.sh" bench >"$build/bench.build.log" 2>&1 || { tail -n 40 "$build/bench.build.log"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/manual.html
# One big page: the bodies of the HTML documents under /usr/share/doc,
# taken in turn (and again from the start) until the page is about 10 MB.
find /usr/share/doc -type f -name '*.html' -size +2k 2>/dev/null | sort >"$work/list"
[ -s "$work/list" ] || { echo "no HTML documentation found" >&2; exit 1; }
{
  echo "<html><head><title>Collected documentation</title></head><body>"
  size=0
  while [ "$size" -lt 10000000 ]; do
    while read -r f && [ "$size" -lt 10000000 ]; do
      sed -e 's/<\/\?\(html\|body\|head\)[^>]*>//Ig' "$f"
      size=$((size + $(stat -c %s "$f")))
    done <"$work/list"
  done
  echo "</body></html>"
} >"$doc"
echo "== document: $(du -h "$doc" | cut -f1)"

echo "== tokenizer and builder"
"$build/bench/src/html/builder_bench" "$doc" --benchmark_min_time=2

echo "== plain-text dump (wall time, best of several runs)"
hyperfine -N -w 1 -r 5 --export-json "$work/dump.json" \
  "$build/bench/src/protocols/orrery-dump --text $doc" \
  "w3m -dump -T text/html $doc" \
  "links -dump $doc" >/dev/null
/usr/bin/python3 - "$work/dump.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours = r[0]["mean"]
for x in r:
    name = x["command"].split()[0].split("/")[-1]
    print(f"{name:12s} {x['mean']*1000:9.1f} ms   ratio to orrery-dump {x['mean']/ours:6.2f}")
PY

echo "== picture decoding (wall time, and peak memory of one decode)"
convert -seed 11 -size 2400x1800 plasma:fractal -colors 256 "$work/big.gif"
convert -seed 11 -size 2400x1800 plasma:fractal -quality 90 "$work/big.jpg"
hyperfine -N -w 1 -r 5 --export-json "$work/pictures.json" \
  "$build/bench/src/protocols/orrery-dump --image $work/out-gif.bmp $work/big.gif" \
  "gif2rgb -o $work/out.rgb $work/big.gif" \
  "$build/bench/src/protocols/orrery-dump --image $work/out-jpg.bmp $work/big.jpg" \
  "djpeg -dct fast -outfile $work/out.ppm $work/big.jpg" >/dev/null
/usr/bin/python3 - "$work/pictures.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for ours, theirs in ((r[0], r[1]), (r[2], r[3])):
    kind = ours["command"].split()[-1].rsplit(".", 1)[-1].upper()
    print(f"{kind:5s} orrery-dump {ours['mean']*1000:8.1f} ms   "
          f"{theirs['command'].split()[0]} {theirs['mean']*1000:8.1f} ms   ratio {ours['mean']/theirs['mean']:5.2f}")
PY
for f in big.gif big.jpg; do
  kb=$(/usr/bin/time -f %M "$build/bench/src/protocols/orrery-dump" --image "$work/m.bmp" "$work/$f" 2>&1 >/dev/null | tail -n 1)
  echo "$f: peak memory ${kb} KB for a 2400x1800 picture"
done

# HTTP over loopback: throughput against curl, kept against new connections.
"$top/scripts/bench-http.sh"
