#!/usr/bin/python3
"""Turns Xvfb's screen (its -fbdir file, in X window dump format, 24-bit
colour in 32-bit pixels) into a PNG file, cropped to a window when its
geometry is given.

    screenshot.py XVFB_SCREEN OUT.png [X Y WIDTH HEIGHT]
"""
import struct
import sys

from PIL import Image


def main():
    screen, out = sys.argv[1], sys.argv[2]
    with open(screen, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"{screen}: {bits_per_pixel} bits a pixel, expected 32")
    start = header_size + 12 * ncolors
    pixels = data[start:start + bytes_per_line * height]
    # 32-bit pixels 0x00RRGGBB, least significant byte first when byte_order is 0.
    raw = "BGRX" if byte_order == 0 else "XRGB"
    image = Image.frombytes("RGB", (width, height), pixels, "raw", raw, bytes_per_line)
    if len(sys.argv) == 7:
        x, y, w, h = (int(v) for v in sys.argv[3:7])
        image = image.crop((x, y, x + w, y + h))
    image.save(out, optimize=True)


if __name__ == "__main__":
    main()
