#!/usr/bin/python3
"""Draws the sample pages: a text page with a figure, at 100 dpi A4 size, in
colour, in grey and in black and white, with the soft edges and dust specks
of a real scan. make-samples.sh turns them into the sample files."""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

WORDS = ("the quick brown fox jumps over lazy dog scanned page batch archive "
         "resize filter palette colour grey height width folder queue member "
         "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua").split()


def page(seed, title, figure):
    rnd = random.Random(seed)
    w, h = 827, 1169
    img = Image.new("RGB", (w, h), (251, 250, 245))
    d = ImageDraw.Draw(img)
    serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
    bold = ImageFont.truetype(serif.replace(".ttf", "-Bold.ttf"), 30)
    body = ImageFont.truetype(serif, 15)
    d.text((70, 60), title, font=bold, fill=(30, 30, 30))
    y = 120
    while y < h - 90:
        if figure and 420 <= y < 700:
            # A coloured figure: bars and a disc, as in a report.
            colours = [(200, 40, 40), (40, 120, 200), (60, 160, 70), (230, 170, 30)]
            for i, c in enumerate(colours):
                top = 660 - rnd.randint(60, 220)
                d.rectangle((110 + i * 90, top, 170 + i * 90, 660), fill=c)
            d.ellipse((520, 450, 740, 670), fill=(120, 60, 160))
            d.line((90, 661, 480, 661), fill=(30, 30, 30), width=2)
            y = 720
            continue
        line = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(9, 12)))
        d.text((70, y), line.capitalize() + ".", font=body, fill=(30, 30, 30))
        y += 24
        if rnd.random() < 0.12:
            y += 18
    d.text((w // 2 - 10, h - 60), str(seed), font=body, fill=(30, 30, 30))
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    # Sparse dust specks rather than sensor noise keep the files small.
    d = ImageDraw.Draw(img)
    for _ in range(1500):
        x, y = rnd.randrange(w), rnd.randrange(h)
        d.point((x, y), fill=(120, 118, 110))
    return img


out = sys.argv[1]
page(1, "Corvale sample: colour page", True).save(f"{out}/colour.png")
page(2, "Corvale sample: grey page", True).convert("L").save(f"{out}/grey.png")
page(3, "Corvale sample: fax page", False).convert("L").point(
    lambda v: 255 if v > 150 else 0).convert("1").save(f"{out}/fax.png")
page(4, "Corvale sample: PNG page", True).save(f"{out}/png.png")
page(5, "Corvale sample: JPEG page", True).save(f"{out}/jpeg.png")
