#!/usr/bin/env python3
"""Draws the built-in logo.png and icon.png (1024x1024 RGBA) with the standard
library only: a rounded square in the brand's primary colours with a gold
"Z" stroke; the icon is the same mark on a transparent field, the logo adds
a soft halo. Run from this folder: python3 ciz.py"""
import math
import struct
import zlib

N = 1024
PRIMARY = (0x21, 0x12, 0x61)
PRIMARY_2 = (0x34, 0x22, 0x8C)
ACCENT = (0xE1, 0xB7, 0x7E)


def coverage_rounded_square(x, y, inset, radius):
    # Distance from the rounded square's edge, one pixel of anti-aliasing.
    cx = min(max(x, inset + radius), N - inset - radius)
    cy = min(max(y, inset + radius), N - inset - radius)
    d = math.hypot(x - cx, y - cy) - radius
    return min(max(0.5 - d, 0.0), 1.0)


def dist_segment(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


Z = [(330, 330, 694, 330), (694, 330, 330, 694), (330, 694, 694, 694)]


def pixel(x, y, halo):
    fx, fy = x + 0.5, y + 0.5
    body = coverage_rounded_square(fx, fy, 96, 180)
    t = (fx + fy) / (2 * N)
    base = [PRIMARY[i] + (PRIMARY_2[i] - PRIMARY[i]) * t for i in range(3)]
    d = min(dist_segment(fx, fy, *s) for s in Z)
    stroke = min(max(46 - d, 0.0), 1.0) * body
    rgb = [base[i] + (ACCENT[i] - base[i]) * stroke for i in range(3)]
    a = body
    if halo and body < 1.0:
        cx = min(max(fx, 96 + 180), N - 96 - 180)
        cy = min(max(fy, 96 + 180), N - 96 - 180)
        g = max(0.0, 1.0 - (math.hypot(fx - cx, fy - cy) - 180) / 80) * 0.35
        if g > a:
            rgb = [ACCENT[i] * (1 - a) + rgb[i] * a for i in range(3)] if a > 0 else list(ACCENT)
            a = g if a == 0 else a + (g - a) * (1 - a)
    return bytes(int(round(min(max(c, 0), 255))) for c in rgb) + bytes([int(round(a * 255))])


def png(path, halo):
    rows = bytearray()
    for y in range(N):
        rows.append(0)
        for x in range(N):
            rows += pixel(x, y, halo)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


png("logo.png", True)
png("icon.png", False)
