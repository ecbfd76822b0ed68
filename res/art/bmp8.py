#!/usr/bin/env python3
"""Rewrites a palette BMP from ImageMagick as the program's picture format: 8 bits per
pixel, a full palette of 256 colours, bottom-up, uncompressed at 3780 pixels per metre
(96 dots per inch); a picture drawn for another display scale has its own resolution and is
run-length encoded (BI_RLE8: its large even areas shrink it to about a sixth).
ImageMagick drops to 1 or 4 bits, shortens the palette or leaves the resolution out
depending on the picture, so the file is written here field by field and checked, an
encoded one by decoding it again.

Usage: bmp8.py <palette bmp in> <bmp out> [pixels per metre, run-length encoded]"""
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


BI_RLE8 = 1


def rle8_row(row):
    """One row as BI_RLE8 codes: runs of three or more equal pixels as (count, index), the
    pixels between them in absolute mode (0, count, indices, padded to a word), one or two
    of them as runs."""
    out = bytearray()
    i, width = 0, len(row)

    def run_at(j):
        n = 1
        while j + n < width and n < 255 and row[j + n] == row[j]:
            n += 1
        return n

    while i < width:
        n = run_at(i)
        if n >= 3:
            out += bytes((n, row[i]))
            i += n
            continue
        start = i
        while i < width and i - start < 255 and run_at(i) < 3:
            i += 1
        literal = row[start:i]
        if len(literal) < 3:
            for index in literal:
                out += bytes((1, index))
        else:
            out += bytes((0, len(literal))) + bytes(literal) + (b"\0" if len(literal) % 2 else b"")
    return bytes(out)


def rle8_decode(data, width, height):
    """Bottom-up rows of indices from BI_RLE8 codes (no delta codes: the encoder never writes them)."""
    rows, row, i = [], [], 0
    while i + 1 < len(data):
        count, value = data[i], data[i + 1]
        i += 2
        if count:
            row += [value] * count
        elif value == 0:
            rows.append(row)
            row = []
        elif value == 1:
            rows.append(row)
            break
        elif value == 2:
            sys.exit("unexpected delta code")
        else:
            row += list(data[i:i + value])
            i += value + (value % 2)
    if len(rows) != height or any(len(r) != width for r in rows):
        sys.exit("run-length codes do not decode to the picture's size")
    return rows


def write_bmp8(path, width, height, palette, pixels, ppm=PIXELS_PER_METRE, rle=False):
    if len(palette) > 256:
        sys.exit("more than 256 colours")
    palette = palette + [b"\0\0\0"] * (256 - len(palette))
    if rle:
        # A line end after every row but the last, which the bitmap end closes.
        rows = [rle8_row(pixels[height - 1 - r]) for r in range(height)]
        image = b"\0\0".join(rows) + b"\0\1"
        if rle8_decode(image, width, height) != [list(pixels[height - 1 - r]) for r in range(height)]:
            sys.exit(f"{path}: run-length codes do not give the picture back")
    else:
        stride = (width + 3) // 4 * 4
        image = b"".join(bytes(pixels[height - 1 - r]) + b"\0" * (stride - width) for r in range(height))
    header_size = 14 + 40 + 256 * 4
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, BI_RLE8 if rle else 0, len(image),
                       ppm, ppm, 256, 0)
    head = struct.pack("<2sIHHI", b"BM", header_size + len(image), 0, 0, header_size)
    with open(path, "wb") as f:
        f.write(head + info + b"".join(p + b"\0" for p in palette) + image)


def check(path, width, height, ppm=PIXELS_PER_METRE, rle=False):
    data = open(path, "rb").read()
    (size, w, h, planes, bits, compression, image_size, xppm, yppm, used, _) = struct.unpack_from(
        "<IiiHHIIiiII", data, 14)
    expected = (40, width, height, 1, 8, BI_RLE8 if rle else 0, ppm, ppm, 256)
    actual = (size, w, h, planes, bits, compression, xppm, yppm, used)
    if actual != expected or len(data) != struct.unpack_from("<I", data, 2)[0] or \
            image_size != len(data) - (14 + 40 + 256 * 4):
        sys.exit(f"{path}: header {actual}, expected {expected}")
    print(f"{path}: {w} x {h}, {bits} bits, {'BI_RLE8' if rle else 'BI_RGB'}, {xppm}/{yppm} pixels per metre, "
          f"{used} colours, {len(data)} bytes")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    rle = len(sys.argv) == 4
    ppm = int(sys.argv[3]) if rle else PIXELS_PER_METRE
    width, height, palette, pixels = read_palette_bmp(sys.argv[1])
    write_bmp8(sys.argv[2], width, height, palette, pixels, ppm, rle)
    check(sys.argv[2], width, height, ppm, rle)


if __name__ == "__main__":
    main()
