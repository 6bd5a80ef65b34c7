#!/usr/bin/python3
"""Draws labelled captures of a small UI for the learning's tests: light numbers "#" + 1-6 digits
in DejaVu Sans Bold at 12 px drawn without smoothing (as small UI text often is), on dark panels
with a word beside them.

    draw_labels.py OUT_DIR [--count N] [--seed S] [--size WxH]

Writes OUT_DIR/capture-K.png and OUT_DIR/labels.jsonl (the first N) and OUT_DIR/check.jsonl
(N more): one line per capture with its point, the digits and the number's box [x, y, width,
height], captures relative to the labels file.
"""

import argparse
import json
import random
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def draw(path, text, rng, size):
    font = ImageFont.truetype(FACE, 12)
    x, y = rng.randrange(4, size[0] - 170), rng.randrange(4, size[1] - 20)
    capture = Image.new("RGB", size, (24, 26, 32))
    pen = ImageDraw.Draw(capture)
    pen.fontmode = "1"
    pen.text((x, y), text, font=font, fill=(225, 225, 220))
    pen.text((x + 90, y), "lvl", font=font, fill=(150, 150, 150))
    capture.save(path)
    # The number's box: the ink of the text alone, drawn again on its own.
    alone = Image.new("L", capture.size, 0)
    alone_pen = ImageDraw.Draw(alone)
    alone_pen.fontmode = "1"
    alone_pen.text((x, y), text, font=font, fill=255)
    left, top, right, bottom = alone.getbbox()
    return [left, top, right - left, bottom - top]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path)
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--size", default="200x40", help="the captures' size (default 200x40)")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    args.out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(args.seed)
    lines = []
    for k in range(2 * args.count):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
        name = f"capture-{k}.png"
        box = draw(args.out / name, "#" + digits, rng, size)
        point = [box[0] + box[2] // 2, box[1] + box[3] // 2]
        lines.append({"id": f"n{k}", "captures": [name], "point": point, "digits": digits,
                      "box": box})
    for name, part in (("labels.jsonl", lines[:args.count]), ("check.jsonl", lines[args.count:])):
        (args.out / name).write_text("".join(json.dumps(line) + "\n" for line in part))


if __name__ == "__main__":
    main()
