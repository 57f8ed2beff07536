# Writes what Pillow reads from the first image of a GIF: STEM.idx (colour
# indices, top row first), STEM.pal (768 bytes RGB) and STEM.info
# ("width height transparent", -1 for none).
import sys
from PIL import Image

path, stem = sys.argv[1], sys.argv[2]
im = Image.open(path)
im.seek(0)
if im.mode not in ("P", "L"):
    sys.exit("unexpected mode " + im.mode)
# The first frame alone, not the screen it is drawn on.
box = getattr(im, "dispose_extent", None)
if box and tuple(box) != (0, 0) + im.size:
    im = im.crop(box)
pal = im.getpalette() or [v for i in range(256) for v in (i, i, i)]
pal = (list(pal) + [0] * 768)[:768]
open(stem + ".idx", "wb").write(im.tobytes())
open(stem + ".pal", "wb").write(bytes(pal))
t = im.info.get("transparency", -1)
if not isinstance(t, int):
    t = -1
open(stem + ".info", "w").write("%d %d %d\n" % (im.size[0], im.size[1], t))
