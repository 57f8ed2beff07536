#!/usr/bin/env python3
"""Draws the pictures of the start pages as GIF files (with their own small
LZW coder, so a build needs nothing but Python).

    make_start_art.py OUTPUT_DIR
"""
import math
import os
import sys


def lzw(indices, min_size):
    """GIF's variable-width LZW, codes packed from the low bit up."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = bits = 0

    def put(code, width):
        nonlocal acc, bits
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, width = reset()
    put(clear, width)
    run = b""
    for p in indices:
        grown = run + bytes([p])
        if grown in table:
            run = grown
            continue
        put(table[run], width)
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            put(clear, width)
            table, next_code, width = reset()
        run = bytes([p])
    if run:
        put(table[run], width)
    put(end, width)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(width, height, palette, pixels, transparent=None):
    """palette: up to 256 (r, g, b); pixels: indices, top row first."""
    depth = max(1, (len(palette) - 1).bit_length())
    colours = list(palette) + [(0, 0, 0)] * ((1 << depth) - len(palette))
    data = bytearray(b"GIF89a")
    data += width.to_bytes(2, "little") + height.to_bytes(2, "little")
    data += bytes([0x80 | (depth - 1) << 4 | (depth - 1), 0, 0])
    for r, g, b in colours:
        data += bytes([r, g, b])
    if transparent is not None:
        data += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
    data += b"," + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\0"
    min_size = max(2, depth)
    data.append(min_size)
    coded = lzw(pixels, min_size)
    for at in range(0, len(coded), 255):
        block = coded[at:at + 255]
        data.append(len(block))
        data += block
    data += b"\0;"
    return bytes(data)


def shaded_disc(palette, cx, cy, radius, x, y, base):
    """Index of a lit sphere's shade at (x, y), or None outside it."""
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    if dx * dx + dy * dy > radius * radius:
        return None
    # Light from the upper left.
    lx, ly = dx + radius * 0.35, dy + radius * 0.35
    shade = 1.0 - min(1.0, math.sqrt(lx * lx + ly * ly) / (radius * 1.6))
    level = min(len(base) - 1, int(shade * len(base)))
    return base[level]


def ramp(palette, dark, light, steps=6):
    first = len(palette)
    for i in range(steps):
        t = i / (steps - 1)
        palette.append(tuple(int(dark[k] + (light[k] - dark[k]) * t) for k in range(3)))
    return list(range(first, first + steps))


PLANETS = {
    "mercury": ((70, 66, 62), (200, 196, 190)),
    "venus": ((120, 90, 30), (250, 230, 160)),
    "earth": ((10, 40, 120), (120, 190, 255)),
    "mars": ((110, 30, 10), (250, 130, 80)),
}


def planet(name):
    size = 16
    palette = [(255, 255, 255)]
    shades = ramp(palette, *PLANETS[name])
    pixels = []
    for y in range(size):
        for x in range(size):
            s = shaded_disc(palette, size / 2, size / 2, 6.5, x, y, shades)
            pixels.append(0 if s is None else s)
    return gif(size, size, palette, pixels, transparent=0)


def orrery():
    """The sun, the orbits of four planets and the planets on them."""
    size = 112
    c = size / 2
    palette = [(255, 255, 255), (128, 128, 128)]
    sun = ramp(palette, (200, 80, 0), (255, 240, 120), 8)
    worlds = [(16, 0.6, "mercury"), (26, 2.3, "venus"), (38, 4.0, "earth"), (51, 5.4, "mars")]
    shades = {name: ramp(palette, *PLANETS[name]) for name in PLANETS}
    pixels = []
    for y in range(size):
        for x in range(size):
            index = shaded_disc(palette, c, c, 9.5, x, y, sun)
            if index is None:
                dist = math.hypot(x + 0.5 - c, y + 0.5 - c)
                for orbit, angle, name in worlds:
                    px, py = c + orbit * math.cos(angle), c - orbit * math.sin(angle)
                    s = shaded_disc(palette, px, py, 5 if name in ("earth", "venus") else 4, x, y, shades[name])
                    if s is not None:
                        index = s
                        break
                else:
                    # The orbits, dotted.
                    on_orbit = any(abs(dist - orbit) < 0.5 for orbit, _, _ in worlds)
                    step = int(math.degrees(math.atan2(y - c, x - c))) // 4
                    index = 1 if on_orbit and step % 2 == 0 else 0
            pixels.append(index)
    return gif(size, size, palette, pixels, transparent=0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {"orrery.gif": orrery()}
    for name in PLANETS:
        pictures[name + ".gif"] = planet(name)
    for name, data in pictures.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
