#!/usr/bin/env python3
"""Draws leitmemf.ico: a paper strip with printed lines coming out of a
printer, white on the program's blue, at 16, 32 and 48 pixels, and at 256 for
Explorer's large views.

    make_icon.py OUTPUT.ico

The icon is committed beside this script; run it again after a change here.
Only the standard library: the small images are 32-bit BMPs with their
alpha; the 256-pixel one is a PNG, as Windows takes that size (a BMP of it
would be a quarter of a megabyte).
"""
import struct
import sys
import zlib

BLUE = (0x00, 0x00, 0xAA, 0xFF)      # the menu's background
DARK = (0x00, 0x00, 0x55, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
GREY = (0x55, 0x55, 0x55, 0xFF)
CLEAR = (0, 0, 0, 0)


def draw(size):
    """Rows top to bottom of (r, g, b, a)."""
    s = size / 16.0
    px = [[CLEAR] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = colour

    box(0, 0, 16, 16, BLUE)          # the screen
    box(1, 9, 15, 15, DARK)          # the printer's body
    box(4, 1, 12, 12, WHITE)         # the paper strip
    for y in (3, 5, 7):              # lines printed on it
        box(5, y, 11, y + 1, GREY)
    box(2, 11, 14, 12, WHITE)        # the printer's slot
    return px


def bmp(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png(size):
    rows = draw(size)
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    sizes = (16, 32, 48, 256)
    images = [png(n) if n >= 256 else bmp(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
