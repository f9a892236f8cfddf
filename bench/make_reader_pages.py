#!/usr/bin/python3
"""Writes the A4 300 dpi pages the reader benchmarks load, when missing:
page-rgb.tif (uncompressed RGB), page-grey.tif (uncompressed 8-bit grey),
page-grey-packbits.tif, the RGB page in separate planes, uncompressed
(page-rgb-planar.tif) and deflated with predictor (page-rgb-planar-deflate.tif),
the grey page in LZW (page-grey-lzw.tif) and its ink as a Group 4 page
(page-bilevel-g4.tif).
Usage: make_reader_pages.py OUTDIR"""
import os
import subprocess
import sys

from PIL import Image, ImageChops, ImageDraw

W, H = 2480, 3508
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
names = ["page-rgb.tif", "page-grey.tif", "page-grey-packbits.tif", "page-rgb-planar.tif",
         "page-rgb-planar-deflate.tif", "page-grey-lzw.tif", "page-bilevel-g4.tif"]
if all(os.path.exists(os.path.join(out, n)) for n in names):
    sys.exit(0)

# Paper with lines of "words" in dark ink and a coloured photo block.
page = Image.new("RGB", (W, H), (246, 244, 238))
draw = ImageDraw.Draw(page)
seed = 12345
for line in range(60):
    y = 250 + line * 50
    x = 200
    while x < W - 300:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        word = 40 + (seed >> 8) % 160
        draw.rectangle([x, y, x + word, y + 24], fill=(20 + seed % 40, 20 + seed % 35, 30 + seed % 30))
        x += word + 25
photo = Image.radial_gradient("L").resize((900, 700)).convert("RGB")
page.paste(photo, (1300, 300))
# Scanner noise, so that rows differ as they do on real scans.
noise = Image.effect_noise((W, H), 4).convert("RGB")
page = ImageChops.add(page, noise, 1.0, -128)
page.save(os.path.join(out, "page-rgb.tif"))
page.convert("L").save(os.path.join(out, "page-grey.tif"))
subprocess.run(["tiffcp", "-c", "packbits", os.path.join(out, "page-grey.tif"),
                os.path.join(out, "page-grey-packbits.tif")], check=True)
for target, options in (("page-rgb-planar.tif", ["-c", "none"]), ("page-rgb-planar-deflate.tif", ["-c", "zip:2"])):
    subprocess.run(["tiffcp", "-p", "separate", *options, "-r", "64", os.path.join(out, "page-rgb.tif"),
                    os.path.join(out, target)], check=True)
subprocess.run(["tiffcp", "-c", "lzw", os.path.join(out, "page-grey.tif"), os.path.join(out, "page-grey-lzw.tif")],
               check=True)
page.convert("L").point(lambda v: 255 if v > 128 else 0).convert("1", dither=Image.Dither.NONE).save(
    os.path.join(out, "page-bilevel.tif"))
subprocess.run(["tiffcp", "-c", "g4", os.path.join(out, "page-bilevel.tif"), os.path.join(out, "page-bilevel-g4.tif")],
               check=True)
