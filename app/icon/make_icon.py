#!/usr/bin/env python3
"""Draws the program icon: a grey game cartridge with a red label and a white patch mark.

Writes romwright.ico (32x32 and 16x16 in 16 colours, as the window's icon is designed, and
32-bit images at 48 and 256 pixels for Explorer's large views; no deeper image at 32 or 16,
which Windows would prefer to the designed ones),
PNG renderings at 16, 32, 48, 64 and 128 pixels, and a scalable romwright.svg, all from
the one 16x16 drawing below. Run it again after changing the drawing; the outputs are
committed so building needs no Python.
"""
import struct
import zlib
from pathlib import Path

# The 16 standard colours; the icon uses a few of them. Index 0 is also "transparent"
# in the drawing (the AND mask makes it so).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
KEYS = {".": None, "k": 0, "m": 1, "s": 7, "g": 8, "r": 9, "w": 15}

DRAWING = [
    "................",
    "..kkkkkkkkkkkk..",
    "..ksssssssssgk..",
    "..ksrrrrrrrrgk..",
    "..ksrmmmmmmrgk..",
    "..ksrmmwwmmrgk..",
    "..ksrmmwwmmrgk..",
    "..ksrwwwwwwrgk..",
    "..ksrwwwwwwrgk..",
    "..ksrmmwwmmrgk..",
    "..ksrmmwwmmrgk..",
    "..ksrrrrrrrrgk..",
    "..ksssssssssgk..",
    "..kgskskskskgk..",
    "..kkkkkkkkkkkk..",
    "................",
]


def pixels(size):
    scale = size // 16
    return [[KEYS[DRAWING[y // scale][x // scale]] for x in range(size)] for y in range(size)]


def ico_image(size):
    grid = pixels(size)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(grid):  # bitmaps are stored bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, index in enumerate(row):
            value = 0 if index is None else index
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def ico_image_32(size):
    """A 32-bit image with alpha, as a bottom-up bitmap with an all-clear AND mask."""
    and_row = ((size + 31) // 32) * 4
    colours = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            index = KEYS[DRAWING[y * 16 // size][x * 16 // size]]
            if index is None:
                colours += bytes((0, 0, 0, 0))
            else:
                r, g, b = PALETTE[index]
                colours += bytes((b, g, r, 255))
    mask = bytes(and_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colours) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(colours) + mask


def write_ico(path, images):
    """images: (size, bits) pairs; 4 bits is the 16-colour form, 32 bits a true-colour one
    (a PNG at 256 pixels, as Windows stores its largest icons)."""
    datas = []
    for size, bits in images:
        if bits == 4:
            datas.append(ico_image(size))
        elif size == 256:
            datas.append(png_bytes(size))
        else:
            datas.append(ico_image_32(size))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), data in zip(images, datas):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1,
                           bits, len(data), offset)
        offset += len(data)
    path.write_bytes(out + b"".join(datas))


def write_png(path, size):
    path.write_bytes(png_bytes(size))


def png_bytes(size):
    raw = bytearray()
    for row in [[KEYS[DRAWING[y * 16 // size][x * 16 // size]] for x in range(size)]
                for y in range(size)]:
        raw.append(0)
        for index in row:
            raw += bytes((0, 0, 0, 0)) if index is None else bytes(PALETTE[index] + (255,))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write_svg(path):
    rects = []
    for y, row in enumerate(DRAWING):
        for x, key in enumerate(row):
            if KEYS[key] is not None:
                r, g, b = PALETTE[KEYS[key]]
                rects.append(f'<rect x="{x}" y="{y}" width="1" height="1" '
                             f'fill="#{r:02x}{g:02x}{b:02x}"/>')
    path.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" '
                    'viewBox="0 0 16 16" shape-rendering="crispEdges">\n' +
                    "\n".join(rects) + "\n</svg>\n")


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    write_ico(here / "romwright.ico", [(32, 4), (16, 4), (48, 32), (256, 32)])
    for size in (16, 32, 48, 64, 128):
        write_png(here / f"romwright-{size}.png", size)
    write_svg(here / "romwright.svg")
