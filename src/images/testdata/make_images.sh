#!/bin/sh
# Makes the pictures the decoder tests read, with real tools, into $1, and
# beside each the oracle's view of it. Exit 77 names a missing tool.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"

# Debian's python3 has python3-pil; a python3 earlier on PATH may not.
py=/usr/bin/python3
[ -x $py ] || py=python3
for tool in convert gifsicle pbmtoxbm pnmtopnm cjpeg djpeg $py; do
  command -v $tool >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 77; }
done
$py -c 'import PIL' 2>/dev/null || { echo "missing python3-pil" >&2; exit 77; }

# GIF: a plasma with many colours, a large picture, interlaced and transparent
# variants, an animation.
convert -seed 7 -size 64x16 plasma:fractal -colors 200 plasma.gif
convert -seed 3 -size 53x37 plasma:fractal -colors 16 small.gif
convert logo: -resize 320x240 logo.gif
gifsicle --interlace plasma.gif > plasma_i.gif
gifsicle --interlace small.gif > small_i.gif
gifsicle --interlace logo.gif > logo_i.gif
gifsicle --transparent 3 small.gif > small_t.gif
gifsicle --interlace --transparent 5 small.gif > small_ti.gif
gifsicle small.gif plasma.gif logo.gif > anim.gif
convert -size 7x5 xc:gray50 grey.gif
for f in plasma plasma_i small small_i small_t small_ti logo logo_i anim grey; do
  $py "$here/gif_oracle.py" $f.gif $f
done

# XBM: one picture through pbmtoxbm (X11 and X10) and ImageMagick's writer.
convert rose: -resize '37x23!' -monochrome rose.pbm
pnmtopnm -plain rose.pbm >/dev/null
pbmtoxbm rose.pbm > rose.xbm
pbmtoxbm -x10 rose.pbm > rose10.xbm
convert rose.pbm rose_im.xbm
convert -size 16x3 xc:white wide.pbm
pbmtoxbm -x10 wide.pbm > wide10.xbm

# JPEG: baseline, progressive, greyscale, and djpeg's output for each display.
convert logo: -resize '320x240!' logo.ppm
printf 'P3\n16 1\n255\n0 0 0 128 0 0 0 128 0 128 128 0 0 0 128 128 0 128 0 128 128 128 128 128\n192 192 192 255 0 0 0 255 0 255 255 0 0 0 255 255 0 255 0 255 255 255 255 255\n' > sixteen.ppm
cjpeg -quality 85 logo.ppm > base.jpg
cjpeg -quality 85 -progressive logo.ppm > prog.jpg
cjpeg -quality 85 -grayscale logo.ppm > grey.jpg
cjpeg -quality 85 -grayscale -progressive logo.ppm > greyprog.jpg
cjpeg -quality 85 -restart 1 logo.ppm > restart.jpg
for f in base prog grey greyprog restart; do
  djpeg -dct fast -pnm $f.jpg > $f.direct.pnm
  djpeg -dct fast -colors 216 -onepass -dither fs -bmp $f.jpg > $f.cube.bmp
  djpeg -dct fast -map sixteen.ppm -dither fs -bmp $f.jpg > $f.sixteen.bmp
done
for f in grey greyprog; do
  djpeg -dct fast -colors 6 -onepass -dither fs -bmp $f.jpg > $f.cube.bmp
  djpeg -dct fast -colors 3 -onepass -dither fs -bmp $f.jpg > $f.sixteen.bmp
done
echo ok > done
