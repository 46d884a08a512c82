#!/usr/bin/env python3
"""Draws the program's icon (the page's logo: a gold tile crossed by a dark band) as a 256x256 PNG.

Run once when the drawing changes; the PNG is committed as src/window/icon.png and built into the
program, which scales it for the window, the tray and notifications.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 256
SUB = 4  # samples per pixel along each axis
RADIUS = SIZE * 6 / 22  # the logo's 6 px corners on its 22 px tile


def png(rows):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def inside(x, y):
    r = RADIUS
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


GOLD = [(0.0, (0xFF, 0xD3, 0x6E)), (0.55, (0xF2, 0xB5, 0x3A)), (1.0, (0xC9, 0x82, 0x1A))]
INK = (0x20, 0x15, 0x00)


def colour(x, y):
    t = (x + y) / (2 * SIZE)  # position along the 135 degree diagonal
    if 0.38 <= t < 0.48:
        return INK
    for (t0, c0), (t1, c1) in zip(GOLD, GOLD[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return GOLD[-1][1]


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    if inside(x, y):
                        c = colour(x, y)
                        for i in range(3):
                            acc[i] += c[i]
                        hits += 1
            if hits:
                row.append(tuple(int(round(v / hits)) for v in acc) + (int(round(255 * hits / SUB / SUB)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src/window/icon.png"
    out.write_bytes(png(rows))


if __name__ == "__main__":
    main()
