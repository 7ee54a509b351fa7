#!/usr/bin/env python3
"""Draws the program icon and the three status lamps of the browser interface.

Writes src/web/assets/icon-32.png, favicon.ico and win.ico (the same bytes: 16, 32, 48, 64
and 128 pixels square, 32 bits per pixel) and CONNECTED.svg, DISCONNECTED.svg, ERROR.svg.
Standard library only; run it again after changing the drawing and commit its output.
"""
import math
import os
import struct
import zlib

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "web", "assets")


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre lies `distance` inside an edge."""
    return max(0.0, min(1.0, distance + 0.5))


def icon_pixels(size):
    """RGBA rows of the icon: a teal speech bubble holding a white ring with a tail (a Q)."""
    s = size / 32.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = (x + 0.5) / s, (y + 0.5) / s  # in the 32-unit drawing space
            # Bubble: a circle of radius 13 around (16, 14.5) and a tail towards the lower left.
            d_circle = 13.0 - math.hypot(px - 16.0, py - 14.5)
            tail = min(py - 22.0, 30.0 - py, (px - 5.0) - (py - 22.0) * 0.2, 12.0 - px)
            bubble = max(coverage(d_circle), coverage(tail))
            # Ring of the letter: radius 7.5, width 3, and its stroke to the lower right.
            r = math.hypot(px - 16.0, py - 14.0)
            ring = coverage(1.5 - abs(r - 6.5))
            t = max(0.0, min(1.0, ((px - 18.0) * 1 + (py - 16.0) * 1) / 2.0 / 5.0))
            sx, sy = 18.0 + 5.0 * t, 16.0 + 5.0 * t
            stroke = coverage(1.6 - math.hypot(px - sx, py - sy))
            letter = max(ring, stroke) * bubble
            base = (0x1f, 0x8a, 0x8f)
            top = (0x2f, 0xb5, 0xa8)
            k = py / 32.0
            bg = tuple(int(top[i] * (1 - k) + base[i] * k) for i in range(3))
            rgb = tuple(int(bg[i] * (1 - letter) + 255 * letter) for i in range(3))
            row.append(rgb + (int(round(255 * bubble)),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit BGRA device-independent bitmap with its AND mask, as an icon image holds it."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico(sizes):
    images = [dib(icon_pixels(n)) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


LAMP = """<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50" viewBox="0 0 50 50">
  <defs>
    <radialGradient id="glow" cx="40%" cy="35%" r="65%">
      <stop offset="0%" stop-color="{light}"/>
      <stop offset="100%" stop-color="{dark}"/>
    </radialGradient>
  </defs>
  <circle cx="25" cy="25" r="22" fill="url(#glow)" stroke="{rim}" stroke-width="2"/>
  <ellipse cx="19" cy="16" rx="8" ry="5" fill="#ffffff" fill-opacity="0.35"/>
</svg>
"""


def main():
    def write(name, data):
        with open(os.path.join(ASSETS, name), "wb") as f:
            f.write(data)

    write("icon-32.png", png(icon_pixels(32)))
    icon = ico([16, 32, 48, 64, 128])
    write("favicon.ico", icon)
    write("win.ico", icon)
    lamps = {"CONNECTED": ("#7be37b", "#1e9e3a", "#17752c"),
             "DISCONNECTED": ("#d4d4d4", "#8a8a8a", "#666666"),
             "ERROR": ("#ff8a80", "#d32f2f", "#9a2020")}
    for name, (light, dark, rim) in lamps.items():
        write(name + ".svg", LAMP.format(light=light, dark=dark, rim=rim).encode())


if __name__ == "__main__":
    main()
