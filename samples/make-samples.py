#!/usr/bin/python3
"""Draws the sample pages: a text page with a figure, A4 at 100 dpi (or the
dpi given after the output folder), in colour, in grey and in black and white,
with the soft edges and dust specks of a real scan. make-samples.sh turns them
into the sample files; the page benchmark draws 300 dpi pages with it."""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

WORDS = ("the quick brown fox jumps over lazy dog scanned page batch archive "
         "resize filter palette colour grey height width folder queue member "
         "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua").split()
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
PAPER = (251, 250, 245)
INK = (30, 30, 30)


def page(seed, title, figure, dpi):
    rnd = random.Random(seed)
    k = dpi / 100  # the layout is drawn in 100 dpi units

    def s(v):
        return round(v * k)

    w, h = round(210 / 25.4 * dpi), round(297 / 25.4 * dpi)  # A4
    img = Image.new("RGB", (w, h), PAPER)
    d = ImageDraw.Draw(img)
    bold = ImageFont.truetype(SERIF.replace(".ttf", "-Bold.ttf"), s(30))
    body = ImageFont.truetype(SERIF, s(15))
    d.text((s(70), s(60)), title, font=bold, fill=INK)
    y = 120
    while y < 1169 - 90:
        if figure and 420 <= y < 700:
            # A coloured figure: bars and a disc, as in a report.
            colours = [(200, 40, 40), (40, 120, 200), (60, 160, 70), (230, 170, 30)]
            for i, c in enumerate(colours):
                top = 660 - rnd.randint(60, 220)
                d.rectangle((s(110 + i * 90), s(top), s(170 + i * 90), s(660)), fill=c)
            d.ellipse((s(520), s(450), s(740), s(670)), fill=(120, 60, 160))
            d.line((s(90), s(661), s(480), s(661)), fill=INK, width=s(2))
            y = 720
            continue
        line = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(9, 12)))
        d.text((s(70), s(y)), line.capitalize() + ".", font=body, fill=INK)
        y += 24
        if rnd.random() < 0.12:
            y += 18
    d.text((w // 2 - s(10), h - s(60)), str(seed), font=body, fill=INK)
    img = img.filter(ImageFilter.GaussianBlur(0.6 * k))
    # Sparse dust specks rather than sensor noise keep the files small.
    d = ImageDraw.Draw(img)
    for _ in range(1500):
        x, y = rnd.randrange(w), rnd.randrange(h)
        d.point((x, y), fill=(120, 118, 110))
    return img


out = sys.argv[1]
dpi = int(sys.argv[2]) if len(sys.argv) > 2 else 100
page(1, "Corvale sample: colour page", True, dpi).save(f"{out}/colour.png")
page(2, "Corvale sample: grey page", True, dpi).convert("L").save(f"{out}/grey.png")
page(3, "Corvale sample: fax page", False, dpi).convert("L").point(
    lambda v: 255 if v > 150 else 0).convert("1").save(f"{out}/fax.png")
page(4, "Corvale sample: PNG page", True, dpi).save(f"{out}/png.png")
page(5, "Corvale sample: JPEG page", True, dpi).save(f"{out}/jpeg.png")
