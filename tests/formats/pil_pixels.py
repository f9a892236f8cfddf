#!/usr/bin/python3
"""Decodes images with PIL and writes, for each one, OUTDIR/<name>.rgb:
a line "WIDTH HEIGHT" followed by the red, green, blue bytes of every pixel,
top row first. 16-bit samples are cut to their high byte, and a PNG's gAMA
is applied the way Corvale's reader applies it, so the bytes are what the
reader must deliver. Alpha is dropped. Files PIL cannot read get no output.

usage: pil_pixels.py OUTDIR FILE...
"""
import os
import warnings
import sys

from PIL import Image

warnings.filterwarnings("ignore")


def gamma_table(gamma):
    if not gamma:
        return list(range(256))
    exponent = 1.0 / (gamma * 2.2)
    return [round(255 * (i / 255) ** exponent) for i in range(256)]


def rgb_bytes(im):
    if im.mode in ("I", "I;16", "I;16B"):
        grey = bytes(v >> 8 for v in im.getdata())
        return bytes(b for v in grey for b in (v, v, v))
    return im.convert("RGB").tobytes()


def main():
    outdir = sys.argv[1]
    for path in sys.argv[2:]:
        try:
            im = Image.open(path)
            im.load()
        except Exception:
            continue
        table = gamma_table(im.info.get("gamma"))
        data = bytes(table[b] for b in rgb_bytes(im))
        name = os.path.join(outdir, os.path.basename(path) + ".rgb")
        with open(name, "wb") as out:
            out.write(b"%d %d\n" % im.size)
            out.write(data)


main()
