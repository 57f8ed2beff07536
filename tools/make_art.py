#!/usr/bin/env python3
"""Draws the program's artwork: the orrery icon, the document icon and the
splash bitmap (an orrery: a sun, orbits and planets on a night sky).

    make_art.py OUTDIR   ->  app.ico doc.ico splash.bmp
"""
import math, struct, sys, pathlib

def blend(dst, src, a):
    return tuple(int(d + (s - d) * a) for d, s in zip(dst, src))

class Canvas:
    def __init__(self, w, h, bg):
        self.w, self.h = w, h
        self.px = [[bg for _ in range(w)] for _ in range(h)]
        self.alpha = [[255 for _ in range(w)] for _ in range(h)]

    def disc(self, cx, cy, r, col, light=None):
        for y in range(max(0, int(cy - r - 1)), min(self.h, int(cy + r + 2))):
            for x in range(max(0, int(cx - r - 1)), min(self.w, int(cx + r + 2))):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                cover = max(0.0, min(1.0, r - d + 0.5))
                if cover <= 0:
                    continue
                c = col
                if light:
                    # simple shading towards the light side
                    k = max(0.0, 1 - math.hypot(x - (cx - r / 3), y - (cy - r / 3)) / (r * 1.6))
                    c = blend(col, light, k)
                self.px[y][x] = blend(self.px[y][x], c, cover)
                self.alpha[y][x] = max(self.alpha[y][x], int(255 * cover))

    def ring(self, cx, cy, rx, ry, col, width=1.0):
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = (x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry
                d = abs(math.hypot(dx, dy) - 1) * min(rx, ry)
                cover = max(0.0, min(1.0, width / 2 - d + 0.5))
                if cover > 0:
                    self.px[y][x] = blend(self.px[y][x], col, cover * 0.8)
                    self.alpha[y][x] = max(self.alpha[y][x], int(255 * cover))

def orrery(c, cx, cy, scale, stars=True):
    if stars:
        seed = 12345
        for _ in range(c.w * c.h // 300):
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            x = seed % c.w
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            y = seed % c.h
            c.px[y][x] = blend(c.px[y][x], (255, 255, 230), 0.3 + (seed % 70) / 100)
    orbits = [(0.36, (170, 200, 255), 0.9, (200, 200, 210)),
              (0.60, (120, 190, 255), 2.2, (80, 140, 255)),
              (0.86, (255, 170, 120), 4.0, (230, 110, 60))]
    for k, (r, col, ang, pcol) in enumerate(orbits):
        c.ring(cx, cy, r * scale, r * scale * 0.42, (130, 140, 190), max(1.0, scale / 60))
    c.disc(cx, cy, scale * 0.2, (255, 190, 40), light=(255, 250, 200))
    for k, (r, col, ang, pcol) in enumerate(orbits):
        px = cx + math.cos(ang) * r * scale
        py = cy + math.sin(ang) * r * scale * 0.42
        c.disc(px, py, scale * (0.07 + 0.02 * k), pcol, light=(255, 255, 255))

def bmp_bytes(c, with_file_header=True, ico=False):
    rows = []
    for y in range(c.h - 1, -1, -1):
        if ico:
            row = b''.join(struct.pack('BBBB', b, g, r, a) for (r, g, b), a in zip(c.px[y], c.alpha[y]))
        else:
            row = b''.join(struct.pack('BBB', b, g, r) for (r, g, b) in c.px[y])
            row += b'\0' * ((4 - len(row) % 4) % 4)
        rows.append(row)
    pixels = b''.join(rows)
    bpp = 32 if ico else 24
    height = c.h * 2 if ico else c.h
    info = struct.pack('<IiiHHIIiiII', 40, c.w, height, 1, bpp, 0, len(pixels), 2835, 2835, 0, 0)
    if ico:
        mask_row = ((c.w + 31) // 32) * 4
        mask = bytearray()
        for y in range(c.h - 1, -1, -1):
            bits = bytearray(mask_row)
            for x in range(c.w):
                if c.alpha[y][x] < 128:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        return info + pixels + bytes(mask)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels

def icon(draw):
    images = []
    for size in (32, 16):
        c = Canvas(size, size, (0, 0, 0))
        c.alpha = [[0] * size for _ in range(size)]
        draw(c, size)
        images.append((size, bmp_bytes(c, ico=True)))
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b'', b''
    for size, img in images:
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(img), offset + len(data))
        data += img
    return head + entries + data

def app_icon(c, size):
    orrery(c, size / 2, size / 2, size * 0.55, stars=False)

def doc_icon(c, size):
    m = size // 8
    for y in range(m // 2, size - m // 2):
        for x in range(m, size - m):
            c.px[y][x] = (250, 250, 250) if (x in (m, size - m - 1) or y in (m // 2, size - m // 2 - 1)) is False else (60, 60, 80)
            c.alpha[y][x] = 255
    for k in range(3, size // 3):
        y = m + 2 * k
        if y < size - m - 2:
            for x in range(m + 3, size - m - 3):
                c.px[y][x] = (150, 160, 190)
    orrery(c, size * 0.62, size * 0.66, size * 0.32, stars=False)

def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / 'app.ico').write_bytes(icon(app_icon))
    (out / 'doc.ico').write_bytes(icon(doc_icon))
    splash = Canvas(360, 220, (12, 16, 48))
    for y in range(splash.h):
        for x in range(splash.w):
            splash.px[y][x] = blend((8, 10, 36), (40, 30, 90), y / splash.h)
    orrery(splash, 180, 110, 170)
    (out / 'splash.bmp').write_bytes(bmp_bytes(splash))

main()
