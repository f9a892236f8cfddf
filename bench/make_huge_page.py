#!/usr/bin/python3
"""Writes one very large 8-bit grey scan, as PNG (huge-grey.png) and as
deflate TIFF (huge-grey.tif), for the peak memory comparison of
png-memory.sh, and ten smaller pages of the PNG kinds a scanner writes
(pages/NN-*.png) for the comparison of two builds' outputs.
Usage: make_huge_page.py OUTDIR [WIDTH HEIGHT]"""
import os
import sys

from PIL import Image, ImageDraw

out = sys.argv[1]
W, H = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (20000, 28000)
os.makedirs(os.path.join(out, "pages"), exist_ok=True)


def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        yield seed >> 8


def scan(mode, size, paper, ink, seed):
    """Paper with lines of dark "words", like a page of text."""
    w, h = size
    page = Image.new(mode, size, paper)
    draw = ImageDraw.Draw(page)
    rnd = lcg(seed)
    # Paper a little darker towards the bottom, as a scanner's lamp leaves it.
    for y in range(0, h, 8):
        shade = y * 12 // h
        draw.rectangle((0, y, w, y + 7), fill=paper - shade if mode == "L" else tuple(c - shade for c in paper))
    step = max(h // 560, 12)
    for y in range(step * 3, h - step * 3, step):
        x = w // 12
        while x < w - w // 12:
            length = 20 + next(rnd) % (w // 40 + 1)
            dark = next(rnd) % 40
            fill = ink + dark if mode == "L" else tuple(c + dark for c in ink)
            draw.rectangle((x, y, min(x + length, w - w // 12), y + step * 2 // 3), fill=fill)
            x += length + 10 + next(rnd) % 30
    return page


huge = scan("L", (W, H), 242, 30, 1)
huge.save(os.path.join(out, "huge-grey.png"), compress_level=6)
huge.save(os.path.join(out, "huge-grey.tif"), compression="tiff_adobe_deflate")
del huge

a4 = (2480, 3508)
grey = scan("L", a4, 240, 20, 2)
colour = scan("RGB", a4, (246, 244, 238), (40, 30, 120), 3)
kinds = [
    ("grey8", grey, {}),
    ("grey8-interlaced", grey, None),
    ("grey1", grey.point(lambda v: 255 if v > 128 else 0).convert("1"), {}),
    ("grey4-palette", grey.quantize(16), {}),
    ("palette8", colour.quantize(200), {}),
    ("rgb8", colour, {}),
    ("rgba8", colour.convert("RGBA"), {}),
    ("rgb16", None, {}),
    ("grey16", grey.point(lambda v: v * 257, "I").convert("I;16"), {}),
    ("rgb8-small", colour.resize((1240, 1754)), {}),
]
for n, (name, image, options) in enumerate(kinds, 1):
    target = os.path.join(out, "pages", f"{n:02d}-{name}.png")
    if options is None:
        # PIL writes no interlaced PNG: ImageMagick does.
        image.save(target + ".tif")
        os.system(f"convert '{target}.tif' -define png:color-type=0 -depth 8 -interlace PNG '{target}'"
                  f" && rm '{target}.tif'")
    elif image is None:
        # PIL writes no 16-bit colour PNG: ImageMagick does, from the colour page.
        colour.save(target + ".tif")
        os.system(f"convert '{target}.tif' -depth 16 'PNG48:{target}' && rm '{target}.tif'")
    else:
        image.save(target, **options)
