#!/usr/bin/env python3
"""Writes the application icon: a light ring with a dot on the window colour, 16, 32 and 48
pixels square, as an .ico of 32-bit images."""
import math
import struct
import sys

BACKGROUND = (0x0E, 0x0E, 0x0E)
FOREGROUND = (0x4F, 0xC3, 0xF7)
SIZES = (16, 32, 48)


def coverage(size, x, y):
    """How much of pixel (x, y) the ring and the dot cover, sampled 4 x 4."""
    centre = size / 2
    ring_outer, ring_inner, dot = size * 0.44, size * 0.32, size * 0.14
    hits = 0
    for sy in range(4):
        for sx in range(4):
            d = math.hypot(x + (sx + 0.5) / 4 - centre, y + (sy + 0.5) / 4 - centre)
            if ring_inner <= d <= ring_outer or d <= dot:
                hits += 1
    return hits / 16


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up, as the bitmap format stores it
        row = bytearray()
        for x in range(size):
            a = coverage(size, x, y)
            b, g, r = (round(BACKGROUND[i] * (1 - a) + FOREGROUND[i] * a) for i in (2, 1, 0))
            row += bytes((b, g, r, 0xFF))
        rows.append(bytes(row))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = b"\0" * (((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def main(path):
    images = [image(size) for size in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
