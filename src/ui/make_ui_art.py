#!/usr/bin/env python3
"""Draws the pictures of the window shell: the button-bar buttons (up, down
and disabled), the Back and Forward arrows and the sixteen globe frames, as
24-bit BMP files, and writes ui_bitmaps.rc naming them by resource number.

    make_ui_art.py OUTDIR
"""
import math, pathlib, struct, sys

FACE, LIGHT, SHADOW, DARK = (192, 192, 192), (255, 255, 255), (128, 128, 128), (0, 0, 0)


class Canvas:
    def __init__(self, w, h, bg):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]

    def put(self, x, y, c):
        x, y = int(x), int(y)
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for dy in range(width):
                for dx in range(width):
                    self.put(x + dx - width // 2, y + dy - width // 2, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def ring(self, cx, cy, r, c, width=1.5):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if abs(d - r) <= width / 2:
                    self.put(x, y, c)

    def poly(self, pts, c):
        ys = [p[1] for p in pts]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            xs = []
            for i in range(len(pts)):
                (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
                if (y0 <= y + 0.5 < y1) or (y1 <= y + 0.5 < y0):
                    xs.append(x0 + (y + 0.5 - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(int(round(a)), int(round(b))):
                    self.put(x, y, c)

    def bmp(self):
        row = (self.w * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.h - 1, -1, -1):
            line = bytearray()
            for r, g, b in self.px[y]:
                line += bytes((b, g, r))
            data += line + b"\0" * (row - len(line))
        head = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return b"BM" + struct.pack("<IHHI", 14 + len(head) + len(data), 0, 0, 54) + head + data


# Glyphs draw in a 16 x 16 box at (ox, oy) with the colours given.
def g_home(c, ox, oy, ink, accent):
    c.poly([(ox + 1, oy + 8), (ox + 8, oy + 1), (ox + 15, oy + 8)], accent)
    c.rect(ox + 3, oy + 8, ox + 13, oy + 15, ink)
    c.rect(ox + 7, oy + 10, ox + 10, oy + 15, FACE)

def g_url(c, ox, oy, ink, accent):
    c.ring(ox + 8, oy + 8, 6.5, ink)
    c.line(ox + 1.5, oy + 8, ox + 14.5, oy + 8, ink)
    c.line(ox + 8, oy + 1.5, ox + 8, oy + 14.5, ink)
    c.ring(ox + 8, oy + 8, 3.2, accent, 1.2)

def g_folder(c, ox, oy, ink, accent):
    c.rect(ox + 1, oy + 4, ox + 7, oy + 6, ink)
    c.rect(ox + 1, oy + 6, ox + 15, oy + 14, accent)
    c.line(ox + 1, oy + 14, ox + 15, oy + 14, ink)

def g_reload(c, ox, oy, ink, accent):
    for a in range(40, 330, 4):
        t = math.radians(a)
        c.put(ox + 8 + 6 * math.cos(t), oy + 8 - 6 * math.sin(t), accent)
        c.put(ox + 8 + 5 * math.cos(t), oy + 8 - 5 * math.sin(t), accent)
    c.poly([(ox + 11, oy + 0), (ox + 16, oy + 4), (ox + 10, oy + 6)], ink)

def g_images(c, ox, oy, ink, accent):
    c.rect(ox + 1, oy + 2, ox + 15, oy + 14, ink)
    c.rect(ox + 2, oy + 3, ox + 14, oy + 13, (128, 200, 255))
    c.poly([(ox + 2, oy + 13), (ox + 7, oy + 6), (ox + 11, oy + 13)], (0, 128, 0))
    c.disc(ox + 11, oy + 6, 1.8, (255, 255, 0))

def g_find(c, ox, oy, ink, accent):
    c.ring(ox + 6, oy + 6, 4.5, ink, 2)
    c.line(ox + 9.5, oy + 9.5, ox + 14, oy + 14, ink, 2)

def g_find_again(c, ox, oy, ink, accent):
    g_find(c, ox, oy, ink, accent)
    c.poly([(ox + 11, oy + 1), (ox + 16, oy + 4), (ox + 11, oy + 7)], accent)

def g_print(c, ox, oy, ink, accent):
    c.rect(ox + 4, oy + 1, ox + 12, oy + 6, LIGHT)
    c.rect(ox + 1, oy + 6, ox + 15, oy + 12, ink)
    c.rect(ox + 4, oy + 10, ox + 12, oy + 15, LIGHT)
    c.put(ox + 13, oy + 8, accent)

def g_save(c, ox, oy, ink, accent):
    c.rect(ox + 1, oy + 1, ox + 15, oy + 15, accent)
    c.rect(ox + 4, oy + 1, ox + 12, oy + 6, LIGHT)
    c.rect(ox + 4, oy + 9, ox + 12, oy + 15, ink)

def g_hotlist(c, ox, oy, ink, accent):
    c.rect(ox + 2, oy + 1, ox + 14, oy + 15, accent)
    c.rect(ox + 2, oy + 1, ox + 4, oy + 15, ink)
    c.rect(ox + 6, oy + 4, ox + 12, oy + 5, LIGHT)

def g_add(c, ox, oy, ink, accent):
    g_hotlist(c, ox, oy, ink, accent)
    c.rect(ox + 9, oy + 8, ox + 16, oy + 10, (0, 128, 0))
    c.rect(ox + 11, oy + 6, ox + 13, oy + 13, (0, 128, 0))

def g_help(c, ox, oy, ink, accent):
    c.ring(ox + 8, oy + 5, 3.5, accent, 2)
    c.rect(ox + 4, oy + 4, ox + 8, oy + 8, FACE)
    c.rect(ox + 7, oy + 8, ox + 9, oy + 11, accent)
    c.rect(ox + 7, oy + 13, ox + 9, oy + 15, accent)

def g_stop(c, ox, oy, ink, accent):
    pts = [(ox + 8 + 7.5 * math.cos(math.radians(22.5 + 45 * i)), oy + 8 + 7.5 * math.sin(math.radians(22.5 + 45 * i))) for i in range(8)]
    c.poly(pts, accent)
    c.rect(ox + 4, oy + 7, ox + 12, oy + 9, LIGHT)

def g_back(c, ox, oy, ink, accent):
    c.poly([(ox + 1, oy + 8), (ox + 8, oy + 2), (ox + 8, oy + 5), (ox + 15, oy + 5), (ox + 15, oy + 11), (ox + 8, oy + 11), (ox + 8, oy + 14)], accent)

def g_forward(c, ox, oy, ink, accent):
    c.poly([(ox + 15, oy + 8), (ox + 8, oy + 2), (ox + 8, oy + 5), (ox + 1, oy + 5), (ox + 1, oy + 11), (ox + 8, oy + 11), (ox + 8, oy + 14)], accent)


ACCENTS = {
    "home": (160, 0, 0), "url": (0, 0, 160), "folder": (220, 180, 40), "reload": (0, 128, 0),
    "images": DARK, "find": DARK, "find_again": (0, 0, 160), "print": DARK, "save": (0, 0, 128),
    "hotlist": (128, 0, 0), "add": (128, 0, 0), "help": (0, 0, 160), "stop": (200, 0, 0),
    "back": (0, 0, 128), "forward": (0, 0, 128),
}
GLYPHS = {
    "home": g_home, "url": g_url, "folder": g_folder, "reload": g_reload, "images": g_images,
    "find": g_find, "find_again": g_find_again, "print": g_print, "save": g_save,
    "hotlist": g_hotlist, "add": g_add, "help": g_help, "stop": g_stop, "back": g_back,
    "forward": g_forward,
}


def button(size, glyph, state):
    c = Canvas(size, size, FACE)
    top, bottom = (LIGHT, SHADOW) if state != "down" else (SHADOW, LIGHT)
    c.rect(0, 0, size, 1, top); c.rect(0, 0, 1, size, top)
    c.rect(0, size - 1, size, size, DARK); c.rect(size - 1, 0, size, size, DARK)
    c.rect(1, size - 2, size - 1, size - 1, bottom); c.rect(size - 2, 1, size - 1, size - 1, bottom)
    ox = (size - 16) // 2 + (1 if state == "down" else 0)
    if glyph is None:
        return c
    if state == "disabled":
        GLYPHS[glyph](c, ox + 1, ox + 1, LIGHT, LIGHT)
        GLYPHS[glyph](c, ox, ox, SHADOW, SHADOW)
    else:
        GLYPHS[glyph](c, ox, ox, DARK, ACCENTS[glyph])
    return c


def globe(i):
    c = Canvas(32, 32, (255, 255, 255))  # white is transparent when drawn
    c.disc(16, 16, 14, (0, 70, 170))
    # Land masses: blobs on a rotating sphere.
    turn = i / 16 * 2 * math.pi
    blobs = [(0.3, 0.4, 0.45), (2.2, -0.3, 0.5), (3.9, 0.6, 0.35), (5.0, -0.5, 0.4)]
    for y in range(32):
        for x in range(32):
            dx, dy = (x + 0.5 - 16) / 14, (y + 0.5 - 16) / 14
            if dx * dx + dy * dy >= 1:
                continue
            lat = math.asin(dy)
            lon = math.asin(max(-1, min(1, dx / max(1e-6, math.cos(lat))))) + turn
            for blon, blat, r in blobs:
                d = math.hypot(math.atan2(math.sin(lon - blon), math.cos(lon - blon)), lat - blat)
                if d < r:
                    c.put(x, y, (40, 150, 60))
    c.ring(16, 16, 14, (0, 0, 60), 1.2)
    for y in range(32):  # the meridian under the light
        for x in range(32):
            if (x - 10) ** 2 + (y - 9) ** 2 < 6 and c.px[y][x] != (255, 255, 255):
                c.put(x, y, (180, 210, 255))
    return c


ROWS = [  # command, up, down, disabled, glyph
    (22, 20486, 20487, 20488, "home"), (3, 20504, 20505, 20506, "url"),
    (4, 20513, 20514, 20515, "folder"), (27, 20492, 20493, 20494, "reload"),
    (26, 20516, 20517, 20518, "images"), (15, 20483, 20484, 20485, "find"),
    (16, 20510, 20511, 20512, "find_again"), (7, 20489, 20490, 20491, "print"),
    (6, 20519, 20520, 20521, "save"), (24, 20498, 20499, 20500, "hotlist"),
    (25, 20495, 20496, 20497, "add"), (30, 20501, 20502, 20503, "help"),
    (43, 20507, 20508, 20509, "stop"), (20, 20528, 20529, 20530, "back"),
]


def main():
    out = pathlib.Path(sys.argv[1])
    (out / "ui").mkdir(parents=True, exist_ok=True)
    rc = ["// Generated by make_ui_art.py."]

    def emit(num, canvas):
        name = f"ui/b{num}.bmp"
        (out / name).write_bytes(canvas.bmp())
        rc.append(f'{num} BITMAP "{name}"')

    for _, up, down, dis, glyph in ROWS:
        emit(up, button(24, glyph, "up"))
        emit(down, button(24, glyph, "down"))
        emit(dis, button(24, glyph, "disabled"))
    emit(32644, button(24, None, "disabled"))
    for up, down, dis, glyph in ((20, 32640, 32642, "back"), (21, 32641, 32643, "forward")):
        emit(up, button(20, glyph, "up"))
        emit(down, button(20, glyph, "down"))
        emit(dis, button(20, glyph, "disabled"))
    for i in range(16):
        emit(336 + i, globe(i))
    (out / "ui_bitmaps.rc").write_text("\n".join(rc) + "\n")


if __name__ == "__main__":
    main()
