#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws served-logo.png, the picture demo_picture serves: a radar scope with a sweep."""
import math
import struct
import sys
import zlib

SIZE = 96


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, cy - y
    r = math.hypot(dx, dy)
    if r > SIZE / 2 - 1:
        return (0, 0, 0, 0)
    angle = math.degrees(math.atan2(dy, dx)) % 360
    behind = (60 - angle) % 360  # degrees behind the beam, which points at 60 degrees
    green = 40
    if behind < 90:
        green = int(40 + 180 * (1 - behind / 90))
    if abs(r % 12 - 6) > 5.2 or r > SIZE / 2 - 3:
        green = max(green, 200)
    return (10, green, 30, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main(path):
    rows = b"".join(
        b"\x00" + b"".join(struct.pack("4B", *pixel(x, y)) for x in range(SIZE))
        for y in range(SIZE))
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "served-logo.png")
