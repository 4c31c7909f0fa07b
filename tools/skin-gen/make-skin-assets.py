#!/usr/bin/env python3
"""Writes the pictures and the font of the content's skin ("ui/").

Everything is drawn here from numbers: the PNG bitmaps (knob filmstrip,
toggle and kick button states, fader handle, background tile, logo, the
output lamp's filmstrip, the level meter's unlit and lit bars, the XY pad's
hot spot) and a
small pixel font, "Plumrose Pixel", a TrueType font whose glyphs are 5x7
squares. Only the standard
library is used. Run it again after changing it:

    tools/skin-gen/make-skin-assets.py "content/Ostreline/Plumrose 2/Plumrose 2.vykz/ui"
"""

import math
import os
import struct
import sys
import zlib


# ---- PNG ---------------------------------------------------------------------------------------

def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) with 0..255 values."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def coverage(distance):
    """Antialiased edge: 1 inside, 0 outside, linear over one pixel."""
    return max(0.0, min(1.0, 0.5 - distance))


def knob_frame(size, value):
    """A disc with a value arc and a pointer; value 0..1 over 270 degrees."""
    c = (size - 1) / 2.0
    radius = size * 0.36
    ring = size * 0.46
    start = math.radians(135.0)
    sweep = math.radians(270.0) * value
    pointer = start + sweep

    def pixel(x, y):
        dx, dy = x - c, y - c
        d = math.hypot(dx, dy)
        angle = math.atan2(dy, dx)
        rel = (angle - start) % (2 * math.pi)
        r, g, b, a = 0.0, 0.0, 0.0, 0.0
        # value arc between the disc and the outer ring
        arc = coverage(abs(d - (radius + ring) / 2) - (ring - radius) / 2)
        if arc > 0:
            lit = rel <= sweep
            col = (224, 112, 160) if lit else (70, 62, 78)
            r, g, b, a = col[0], col[1], col[2], 255 * arc
        disc = coverage(d - radius)
        if disc > 0:
            shade = 60 + 30 * (1 - (dy + radius) / (2 * radius))
            r = r * (1 - disc) + shade * disc
            g = g * (1 - disc) + (shade - 6) * disc
            b = b * (1 - disc) + (shade + 10) * disc
            a = max(a, 255 * disc)
            # the pointer: a line from the centre towards the value
            px, py = math.cos(pointer), math.sin(pointer)
            along = dx * px + dy * py
            across = abs(-dx * py + dy * px)
            if 0 <= along <= radius - 2:
                p = coverage(across - 1.2) * disc
                r, g, b = r * (1 - p) + 240 * p, g * (1 - p) + 230 * p, b * (1 - p) + 236 * p
        return (r, g, b, a)

    return pixel


def write_knob(path, size, frames):
    pixels = [knob_frame(size, i / (frames - 1)) for i in range(frames)]
    write_png(path, size, size * frames, lambda x, y: pixels[y // size](x, y % size))


def write_button(path, width, height):
    """Two frames stacked: off, then on."""

    def pixel(x, y):
        on = y >= height
        y %= height
        inset = min(x, y, width - 1 - x, height - 1 - y)
        if inset < 1:
            return (30, 26, 34, 255)
        if on:
            return (224, 112, 160, 255) if inset > 2 else (250, 170, 200, 255)
        return (58, 52, 66, 255) if inset > 2 else (90, 84, 100, 255)

    write_png(path, width, height * 2, pixel)


def write_kick_button(path, width, height):
    """Two frames stacked: released, then held (a lit, slightly sunk face)."""

    def pixel(x, y):
        held = y >= height
        y %= height
        inset = min(x, y, width - 1 - x, height - 1 - y)
        if inset < 1:
            return (30, 26, 34, 255)
        if held:
            return (110, 170, 90, 255) if inset > 2 else (70, 120, 60, 255)
        shade = 8 if y < height / 2 else 0
        return (58 + shade, 52 + shade, 66 + shade, 255) if inset > 2 else (90, 84, 100, 255)

    write_png(path, width, height * 2, pixel)


def write_fader_handle(path, width, height):
    """A cap with a groove across its middle, for horizontal faders."""
    mid = (width - 1) / 2.0

    def pixel(x, y):
        inset = min(x, y, width - 1 - x, height - 1 - y)
        if inset < 1:
            return (30, 26, 34, 255)
        if abs(x - mid) < 1:
            return (224, 112, 160, 255)
        return (240, 230, 236, 255) if inset > 1 else (200, 190, 200, 255)

    write_png(path, width, height, pixel)


def write_background(path, size):
    """A dark tile with a faint diagonal weave."""

    def pixel(x, y):
        weave = 6 if ((x + y) // 4) % 2 == 0 else 0
        return (34 + weave, 30 + weave, 40 + weave, 255)

    write_png(path, size, size, pixel)


def write_logo(path, width, height):
    """A plum: a disc with a leaf."""
    cx, cy, r = width / 2.0, height * 0.58, height * 0.38

    def pixel(x, y):
        d = math.hypot(x - cx, y - cy)
        body = coverage(d - r)
        leaf = coverage(math.hypot((x - cx - r * 0.35) / 1.8, y - (cy - r * 1.05)) - r * 0.22)
        a = max(body, leaf)
        if a <= 0:
            return (0, 0, 0, 0)
        if leaf >= body:
            return (110, 170, 90, 255 * a)
        light = 1 - (y - (cy - r)) / (2 * r)
        return (120 + 60 * light, 40 + 30 * light, 110 + 50 * light, 255 * a)

    write_png(path, width, height, pixel)


# The output lamp's frames are lit on a line of decibels that would reach
# dark this far below full scale: a peak of -12 dBFS then stands out from
# the editor at 5:1 (as the texts do, 4.5:1 or more), one of -18 dBFS at
# 4:1. Below the first lit frame (-16.9 dBFS) the lamp fades to dark.
LED_FLOOR_DB = 90.0


def write_led(path, size, frames):
    """A round lamp, frames stacked from dark to fully lit; the glow grows
    with the frame. The lamp shows a peak level on a linear scale (frame k
    at k / (frames - 1) of full scale), so each frame is lit as the
    decibels of its level: a peak at half scale (-6 dBFS) is lit nearly
    fully, one of -12 dBFS clearly."""
    c = (size - 1) / 2.0
    radius = size * 0.42

    def pixel(x, y):
        frame = y // size
        level = 0.0
        if frame > 0:
            db = 20 * math.log10(frame / (frames - 1))
            level = max(0.0, min(1.0, 1 + db / LED_FLOOR_DB))
        y %= size
        d = math.hypot(x - c, y - c)
        body = coverage(d - radius)
        if body <= 0:
            return (0, 0, 0, 0)
        rim = coverage(d - (radius - 1.5))  # 1 inside the rim, 0 on it
        core = 1 - min(1.0, d / radius) * 0.6
        lit = level * core
        r = 50 + (250 - 50) * lit
        g = 40 + (120 - 40) * lit
        b = 56 + (170 - 56) * lit
        shade = 0.55 + 0.45 * rim
        return (r * shade, g * shade, b * shade, 255 * body)

    write_png(path, size, size * frames, pixel)


def write_meter(path, width, height):
    """Two frames stacked: the unlit bar, then the lit one (segments from
    green at the bottom through yellow to red at the top)."""
    segment = 4

    def pixel(x, y):
        lit = y >= height
        y %= height
        inset = min(x, width - 1 - x)
        if inset < 1 or y == 0 or y == height - 1:
            return (20, 18, 24, 255)
        if y % segment == 0:
            return (26, 22, 30, 255)  # the gap between segments
        if not lit:
            return (44, 40, 50, 255)
        up = 1 - y / (height - 1)  # 0 at the bottom, 1 at the top
        if up < 0.6:
            return (90, 200, 110, 255)
        if up < 0.85:
            return (235, 200, 80, 255)
        return (235, 80, 80, 255)

    write_png(path, width, height * 2, pixel)


def write_hotspot(path, size):
    """The XY pad's hot spot: a light disc with a dark centre."""
    c = (size - 1) / 2.0

    def pixel(x, y):
        d = math.hypot(x - c, y - c)
        a = coverage(d - size * 0.45)
        if a <= 0:
            return (0, 0, 0, 0)
        centre = coverage(d - size * 0.15)
        r = 240 * (1 - centre) + 120 * centre
        g = 230 * (1 - centre) + 40 * centre
        b = 236 * (1 - centre) + 110 * centre
        return (r, g, b, 255 * a)

    write_png(path, size, size, pixel)


# ---- TrueType --------------------------------------------------------------------------------

# 5 columns x 7 rows, top row first; '#' is a square.
GLYPHS = {
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "J": ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    ".": [".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    ",": [".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."],
    ":": [".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."],
    "-": [".....", ".....", ".....", "#####", ".....", ".....", "....."],
    "+": [".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."],
    "%": ["##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"],
    "/": [".....", "....#", "...#.", "..#..", ".#...", "#....", "....."],
    "(": ["...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."],
    ")": [".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."],
    "!": ["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."],
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
}

UNIT = 100        # one square
ADVANCE = 600     # five squares and a gap: digits, so that values keep their width
SPACE = 400       # a word space: three squares and the gap
EM = 1000


def glyph_columns(rows):
    """The first and last column that hold a square."""
    used = [c for row in rows for c, cell in enumerate(row) if cell == "#"]
    return min(used), max(used)


def advance_of(char):
    """Letters and signs take their own width and one square of gap, so a
    narrow one (I, the point) leaves no hole beside it; digits keep the
    full width."""
    if char.isdigit():
        return ADVANCE
    first, last = glyph_columns(GLYPHS[char])
    return (last - first + 2) * UNIT


def shift_of(char):
    """How far the squares move left so that the glyph starts at 0."""
    return 0 if char.isdigit() else glyph_columns(GLYPHS[char])[0] * UNIT


def glyph_outline(rows, shift=0):
    """Contours of squares, clockwise, as lists of (x, y) points."""
    contours = []
    for r, row in enumerate(rows):
        y0 = (6 - r) * UNIT
        for col, cell in enumerate(row):
            if cell == "#":
                x0 = col * UNIT - shift
                contours.append([(x0, y0), (x0, y0 + UNIT), (x0 + UNIT, y0 + UNIT), (x0 + UNIT, y0)])
    return contours


def glyf_data(contours):
    if not contours:
        return b""
    xs = [p[0] for c in contours for p in c]
    ys = [p[1] for c in contours for p in c]
    data = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        data += struct.pack(">H", end)
    data += struct.pack(">H", 0)  # no instructions
    points = [p for c in contours for p in c]
    data += bytes([0x01] * len(points))  # on curve, 16-bit deltas
    prev = 0
    for x, _ in points:
        data += struct.pack(">h", x - prev)
        prev = x
    prev = 0
    for _, y in points:
        data += struct.pack(">h", y - prev)
        prev = y
    while len(data) % 4:
        data += b"\0"
    return data


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def font_bytes(family):
    chars = sorted(GLYPHS)
    # glyph 0: .notdef (a frame), 1: space, then the drawn ones
    notdef = [[(0, 0), (0, 700), (500, 700), (500, 0)], [(100, 100), (400, 100), (400, 600), (100, 600)]]
    outlines = [notdef, []] + [glyph_outline(GLYPHS[c], shift_of(c)) for c in chars]
    advances = [ADVANCE, SPACE] + [advance_of(c) for c in chars]
    cmap_chars = {32: 1}
    for i, c in enumerate(chars):
        cmap_chars[ord(c)] = i + 2
        if c.isalpha():
            cmap_chars[ord(c.lower())] = i + 2
    num_glyphs = len(outlines)

    glyf = b""
    loca = [0]
    for o in outlines:
        glyf += glyf_data(o)
        loca.append(len(glyf))
    loca_data = struct.pack(">%dI" % len(loca), *loca)
    max_points = max(sum(len(c) for c in o) for o in outlines)
    max_contours = max(len(o) for o in outlines)

    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, EM,
                       0, 0, 0, 0, 500, 700, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 100, ADVANCE, 0, 0, 500,
                       1, 0, 0, 0, 0, 0, 0, 0, num_glyphs)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, num_glyphs, max_points, max_contours,
                       0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    def lsb(outline):
        return min((p[0] for c in outline for p in c), default=0)
    hmtx = b"".join(struct.pack(">Hh", a, lsb(o)) for a, o in zip(advances, outlines))
    os2 = struct.pack(">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH",
                      4, ADVANCE, 400, 5, 0,
                      650, 700, 0, 140, 650, 700, 0, 480, 50, 300, 0,
                      b"\0" * 10, 1, 0, 0, 0, b"PLMR", 0x40, 32, max(cmap_chars),
                      800, -200, 100, 800, 200, 1, 0, 500, 700, 0, 32, 1)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 1, 0, 0, 0, 0)

    # cmap format 4, one segment per character
    codes = sorted(cmap_chars)
    seg = len(codes) + 1
    ends = codes + [0xFFFF]
    starts = codes + [0xFFFF]
    deltas = [(cmap_chars[c] - c) & 0xFFFF for c in codes] + [1]
    power = 1
    while power * 2 <= seg:
        power *= 2
    sub = struct.pack(">HHHHHHH", 4, 0, 0, seg * 2, power * 2, int(math.log2(power)), seg * 2 - power * 2)
    sub += struct.pack(">%dH" % seg, *ends) + b"\0\0" + struct.pack(">%dH" % seg, *starts)
    sub += struct.pack(">%dH" % seg, *deltas) + struct.pack(">%dH" % seg, *([0] * seg))
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub

    names = {1: family, 2: "Regular", 3: family + " Regular 1.0", 4: family + " Regular",
             5: "Version 1.0", 6: family.replace(" ", "") + "-Regular"}
    strings = b""
    records = b""
    for nid in sorted(names):
        text = names[nid].encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x0409, nid, len(text), len(strings))
        strings += text
    name = struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings

    tables = {b"OS/2": os2, b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea,
              b"hmtx": hmtx, b"loca": loca_data, b"maxp": maxp, b"name": name, b"post": post}
    tags = sorted(tables)
    power = 1
    while power * 2 <= len(tags):
        power *= 2
    out = struct.pack(">IHHHH", 0x00010000, len(tags), power * 16, int(math.log2(power)),
                      len(tags) * 16 - power * 16)
    offset = 12 + 16 * len(tags)
    directory = b""
    body = b""
    head_offset = 0
    for tag in tags:
        data = tables[tag]
        if tag == b"head":
            head_offset = offset
        directory += struct.pack(">4sIII", tag, checksum(data), offset, len(data))
        padded = data + b"\0" * (-len(data) % 4)
        body += padded
        offset += len(padded)
    font = bytearray(out + directory + body)
    adjust = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    font[head_offset + 8:head_offset + 12] = struct.pack(">I", adjust)
    return bytes(font)


def main():
    if len(sys.argv) != 2:
        print("usage: make-skin-assets.py UI_FOLDER", file=sys.stderr)
        return 2
    ui = sys.argv[1]
    os.makedirs(os.path.join(ui, "images"), exist_ok=True)
    os.makedirs(os.path.join(ui, "fonts"), exist_ok=True)
    write_knob(os.path.join(ui, "images", "knob.png"), 40, 31)
    write_button(os.path.join(ui, "images", "button.png"), 48, 20)
    write_kick_button(os.path.join(ui, "images", "kick.png"), 48, 20)
    write_fader_handle(os.path.join(ui, "images", "fader-handle.png"), 10, 20)
    write_background(os.path.join(ui, "images", "background.png"), 32)
    write_logo(os.path.join(ui, "images", "logo.png"), 48, 48)
    write_led(os.path.join(ui, "images", "led.png"), 14, 8)
    write_meter(os.path.join(ui, "images", "meter.png"), 10, 120)
    write_hotspot(os.path.join(ui, "images", "xy-hotspot.png"), 14)
    with open(os.path.join(ui, "fonts", "PlumrosePixel.ttf"), "wb") as f:
        f.write(font_bytes("Plumrose Pixel"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
