#!/usr/bin/env python3
"""Draws the five small site marks of the page (our own simple line drawings) as 32x32 PNGs.

Run once when a mark changes; the PNGs are committed under web/icons/.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def canvas():
    return [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]


def disc(img, color, r=15.0):
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x + 0.5 - 16, y + 0.5 - 16)
            if d <= r:
                a = int(255 * min(1.0, r - d + 0.5))
                img[y][x] = color + (a,)


def stroke(img, pts, color, width=2.6):
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            best = 99.0
            for (x1, y1), (x2, y2) in zip(pts, pts[1:]):
                dx, dy = x2 - x1, y2 - y1
                t = max(0.0, min(1.0, ((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy or 1)))
                best = min(best, math.hypot(px - (x1 + t * dx), py - (y1 + t * dy)))
            if best <= width / 2 + 0.5:
                a = min(1.0, width / 2 + 0.5 - best)
                r, g, b, a0 = img[y][x]
                img[y][x] = tuple(int(c * (1 - a) + n * a) for c, n in zip((r, g, b), color)) + (max(a0, int(255 * a)),)


def mark(color, lines):
    img = canvas()
    disc(img, color)
    for pts in lines:
        stroke(img, pts, (255, 255, 255))
    return png(img)


ICONS = {
    # an anvil-like flat bar with a foot
    "curseforge.png": ((235, 98, 44), [[(8, 12), (24, 12)], [(12, 12), (14, 20), (18, 20), (20, 12)], [(11, 23), (21, 23)]]),
    # a wave
    "wago.png": ((120, 72, 200), [[(7, 18), (11, 12), (16, 20), (21, 12), (25, 18)]]),
    # a stacked "W" made of two chevrons
    "wowi.png": ((196, 150, 40), [[(7, 10), (11, 22), (16, 14), (21, 22), (25, 10)]]),
    # a shield outline
    "tukui.png": ((40, 130, 200), [[(10, 9), (22, 9), (22, 17), (16, 24), (10, 17), (10, 9)]]),
}

SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="32" height="32">
  <circle cx="16" cy="16" r="15" fill="#24292f"/>
  <path d="M10 11 L16 7 L22 11 L22 19 L16 25 L10 19 Z" fill="none" stroke="#fff" stroke-width="2.4" stroke-linejoin="round"/>
  <circle cx="16" cy="16" r="2.6" fill="#fff"/>
</svg>
"""


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web" / "icons")
    out.mkdir(parents=True, exist_ok=True)
    for name, (color, lines) in ICONS.items():
        (out / name).write_bytes(mark(color, lines))
    (out / "github.svg").write_text(SVG)


if __name__ == "__main__":
    main()
