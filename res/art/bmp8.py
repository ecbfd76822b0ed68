#!/usr/bin/env python3
"""Rewrites a palette BMP from ImageMagick as the program's picture format: 8 bits per
pixel, a full palette of 256 colours, uncompressed, bottom-up, at 3780 pixels per metre
(96 dots per inch) or the resolution given for a picture drawn for another display scale.
ImageMagick drops to 1 or 4 bits, shortens the palette or leaves the resolution out
depending on the picture, so the file is written here field by field and checked.

Usage: bmp8.py <palette bmp in> <bmp out> [pixels per metre]"""
import struct
import sys

PIXELS_PER_METRE = 3780


def read_palette_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        sys.exit(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    (size, width, height, planes, bits, compression, _, _, _, used, _) = struct.unpack_from(
        "<IiiHHIIiiII", data, 14)
    if compression != 0 or bits not in (1, 4, 8) or planes != 1:
        sys.exit(f"{path}: expected an uncompressed palette image, got {bits} bits, compression {compression}")
    colours = used or (1 << bits)
    palette = [data[14 + size + 4 * i:14 + size + 4 * i + 3] for i in range(colours)]
    rows = abs(height)
    stride = (width * bits + 31) // 32 * 4
    pixels = []  # top-down rows of palette indices
    for r in range(rows):
        stored = r if height < 0 else rows - 1 - r
        row = data[offset + stored * stride:offset + (stored + 1) * stride]
        if bits == 8:
            indices = list(row[:width])
        else:
            per_byte = 8 // bits
            mask = (1 << bits) - 1
            indices = [(row[x // per_byte] >> (8 - bits * (x % per_byte + 1))) & mask for x in range(width)]
        pixels.append(indices)
    return width, rows, palette, pixels


def write_bmp8(path, width, height, palette, pixels, ppm=PIXELS_PER_METRE):
    if len(palette) > 256:
        sys.exit("more than 256 colours")
    palette = palette + [b"\0\0\0"] * (256 - len(palette))
    stride = (width + 3) // 4 * 4
    image = b"".join(bytes(pixels[height - 1 - r]) + b"\0" * (stride - width) for r in range(height))
    header_size = 14 + 40 + 256 * 4
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(image),
                       ppm, ppm, 256, 0)
    head = struct.pack("<2sIHHI", b"BM", header_size + len(image), 0, 0, header_size)
    with open(path, "wb") as f:
        f.write(head + info + b"".join(p + b"\0" for p in palette) + image)


def check(path, width, height, ppm=PIXELS_PER_METRE):
    data = open(path, "rb").read()
    (size, w, h, planes, bits, compression, image_size, xppm, yppm, used, _) = struct.unpack_from(
        "<IiiHHIIiiII", data, 14)
    expected = (40, width, height, 1, 8, 0, ppm, ppm, 256)
    actual = (size, w, h, planes, bits, compression, xppm, yppm, used)
    if actual != expected or len(data) != struct.unpack_from("<I", data, 2)[0]:
        sys.exit(f"{path}: header {actual}, expected {expected}")
    print(f"{path}: {w} x {h}, {bits} bits, BI_RGB, {xppm}/{yppm} pixels per metre, {used} colours")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    ppm = int(sys.argv[3]) if len(sys.argv) == 4 else PIXELS_PER_METRE
    width, height, palette, pixels = read_palette_bmp(sys.argv[1])
    write_bmp8(sys.argv[2], width, height, palette, pixels, ppm)
    check(sys.argv[2], width, height, ppm)


if __name__ == "__main__":
    main()
