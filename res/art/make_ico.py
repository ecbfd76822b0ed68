#!/usr/bin/env python3
"""Assembles the program icon from rendered PNG files: every size except 256 as an 8-bit
image with a 256-colour palette and as a 32-bit image with alpha (both as DIBs with an AND
mask), and 256 pixels as the PNG itself.

Usage: make_ico.py <out.ico> <folder with icon<size>.png> <size>..."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp8 import read_palette_bmp  # noqa: E402


def rgba(png, size):
    raw = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
    if len(raw) != size * size * 4:
        sys.exit(f"{png}: expected {size} x {size} pixels")
    return [raw[i:i + 4] for i in range(0, len(raw), 4)]


def and_mask(pixels, size, transparent):
    stride = (size + 31) // 32 * 4
    rows = []
    for y in range(size - 1, -1, -1):
        row = bytearray(stride)
        for x in range(size):
            if transparent(pixels[y * size + x]):
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)


def dib32(pixels, size):
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((p[2], p[1], p[0], p[3])) for y in range(size - 1, -1, -1)
                   for p in pixels[y * size:(y + 1) * size])
    return info + xor + and_mask(pixels, size, lambda p: p[3] == 0)


def dib8(png, pixels, size, work):
    # The palette image is drawn over black so that masked-out pixels are black, which
    # the AND/XOR drawing of 256-colour icons needs. 255 colours leave room for black.
    bmp = os.path.join(work, "icon8.bmp")
    subprocess.run(["convert", png, "-background", "black", "-alpha", "remove", "-alpha", "off",
                    "-dither", "None", "-colors", "255", "-type", "Palette", "-compress", "None", "BMP3:" + bmp], check=True)
    width, height, palette, indices = read_palette_bmp(bmp)
    if (width, height) != (size, size):
        sys.exit(f"{png}: palette image is {width} x {height}")
    palette = list(palette)
    if b"\0\0\0" not in palette:
        palette.append(b"\0\0\0")
    black = palette.index(b"\0\0\0")
    palette += [b"\0\0\0"] * (256 - len(palette))
    opaque = [p[3] >= 128 for p in pixels]
    stride = (size + 3) // 4 * 4
    xor = b"".join(bytes(indices[y][x] if opaque[y * size + x] else black for x in range(size))
                   + b"\0" * (stride - size) for y in range(size - 1, -1, -1))
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    return info + b"".join(p + b"\0" for p in palette) + xor + and_mask(pixels, size, lambda p: p[3] < 128)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, folder, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
    images = []  # (size, bits, data)
    with tempfile.TemporaryDirectory() as work:
        for bits in (32, 8):
            for size in sizes:
                if size == 256:
                    continue
                png = os.path.join(folder, f"icon{size}.png")
                pixels = rgba(png, size)
                images.append((size, bits, dib32(pixels, size) if bits == 32 else dib8(png, pixels, size, work)))
        if 256 in sizes:
            with open(os.path.join(folder, "icon256.png"), "rb") as f:
                images.append((256, 32, f.read()))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, bits, data in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(data for _, _, data in images))
    print(f"{out}: " + ", ".join(f"{s}px/{b}bit" for s, b, _ in images))


if __name__ == "__main__":
    main()
