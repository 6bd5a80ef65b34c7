#!/usr/bin/python3
"""Generates the evaluation corpus: UI-like screen captures with a printed "#number" near a
point, each case with what a reader must answer.

    make_corpus.py OUT_DIR [--slice | --bench | --ui FACE [--count N] [--ems 12,13,...]]

Writes OUT_DIR/cases.jsonl (one case a line) and OUT_DIR/img/*.png. Every case is drawn from its
own fixed seed, so the corpus is the same on every run with the same Pillow and fonts. Text is
rendered by FreeType through Pillow, in faces the reader's templates were not made from.

A case's "expect" is one of
    {"digits": "123"}  the reader must answer these digits (any refusal counts as refused)
    {"nothing": true}  nothing may be read: status 0 or 2 are correct, status 1 is wrong
    {"code": 4}        this failure code is the answer; another refusal counts as refused and
                       status 1 is wrong
A capture whose region cuts its number also records the number's digits as "drawn": what a
reader may read once the region is widened to hold the whole number.
"""

import argparse
import io
import json
import math
import random
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIR = Path("/usr/share/fonts/truetype")
# The evaluation faces: none of them went into the template table.
FACES = {
    "DejaVuSans": "dejavu/DejaVuSans.ttf",
    "DejaVuSans-Bold": "dejavu/DejaVuSans-Bold.ttf",
    "DejaVuSansCondensed": "dejavu/DejaVuSansCondensed.ttf",
    "LiberationSans": "liberation/LiberationSans-Regular.ttf",
    "LiberationSans-Bold": "liberation/LiberationSans-Bold.ttf",
    "LiberationSansNarrow": "liberation/LiberationSansNarrow-Regular.ttf",
    "Lato": "lato/Lato-Regular.ttf",
    "Lato-Bold": "lato/Lato-Bold.ttf",
    "PTSans": "paratype/PTS55F.ttf",
    "PTSans-Bold": "paratype/PTS75F.ttf",
    "PTSansNarrow": "paratype/PTN57F.ttf",
}
FAMILIES = {face: {"DejaV": "DejaVu Sans", "Liber": "Liberation Sans", "Lato": "Lato",
                   "PTSan": "PT Sans"}[face[:5].split("-")[0]] for face in FACES}
# Families kept out of the template table for good (docs/evaluation.md).
HELD_OUT = {"Lato", "PT Sans"}
SIZES = [(480, 270), (640, 360), (800, 450), (960, 540), (1280, 720), (1600, 900), (1920, 1080)]
REFERENCE_HEIGHTS = [1080, 1440, 2160]
# Font sizes (pixels per em) of a UI drawn for a 1080-line screen; scaled with the reference.
BASE_EM = [15, 16, 17, 18, 20, 22, 24]
WORDS = ["Level", "Score", "Items", "Online", "Queue", "Status", "Ready", "Player", "Guild",
         "Zone", "Trade", "Lobby", "HP", "MP", "Gold", "Rank", "Wins", "Map", "Chat", "Party"]

_font_cache = {}


def font(face, em):
    key = (face, em)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(str(FONT_DIR / FACES[face]), em)
    return _font_cache[key]


def light_colour(rng):
    """A text colour whose brightest channel is high: white, grey, or a light tint."""
    kind = rng.random()
    if kind < 0.45:
        v = rng.randint(200, 255)
        return (v, v, v)
    if kind < 0.7:
        v = rng.randint(170, 215)
        return (v, v, v)
    hues = [(255, 220, 120), (140, 220, 255), (160, 255, 170), (255, 180, 180), (230, 200, 255)]
    r, g, b = rng.choice(hues)
    f = rng.uniform(0.8, 1.0)
    return (int(r * f), int(g * f), int(b * f))


def dark_colour(rng, low=8, high=70):
    v = rng.randint(low, high)
    tint = [rng.randint(-8, 8) for _ in range(3)]
    return tuple(max(0, min(255, v + t)) for t in tint)


# ---- backgrounds -------------------------------------------------------------------------------

def background(kind, w, h, rng, nrng):
    if kind == "solid":
        return np.full((h, w, 3), dark_colour(rng), np.float32)
    if kind == "gradient":
        a = np.array(dark_colour(rng, 5, 40), np.float32)
        b = np.array(dark_colour(rng, 40, 95), np.float32)
        angle = rng.uniform(0, math.pi)
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        t = (xs * math.cos(angle) + ys * math.sin(angle))
        t = (t - t.min()) / max(1.0, float(t.max() - t.min()))
        return a + (b - a) * t[..., None]
    if kind == "texture":
        base = np.full((h, w, 3), dark_colour(rng, 20, 60), np.float32)
        style = rng.choice(["noise", "stripes", "checker", "blotches"])
        if style == "noise":
            base += nrng.normal(0, rng.uniform(3, 8), (h, w, 1)).astype(np.float32)
        elif style == "stripes":
            period = rng.randint(3, 9)
            ys, xs = np.mgrid[0:h, 0:w]
            base += (((xs + ys) // period) % 2 * rng.uniform(6, 14))[..., None]
        elif style == "checker":
            cell = rng.randint(4, 16)
            ys, xs = np.mgrid[0:h, 0:w]
            base += ((((xs // cell) + (ys // cell)) % 2) * rng.uniform(6, 14))[..., None]
        else:
            small = nrng.uniform(-12, 12, (h // 16 + 2, w // 16 + 2)).astype(np.float32)
            up = np.array(Image.fromarray(small, mode="F").resize((w, h), Image.BICUBIC))
            base += up[..., None]
        return np.clip(base, 0, 255)
    if kind == "panels":
        img = np.full((h, w, 3), dark_colour(rng, 5, 35), np.float32)
        for _ in range(rng.randint(3, 8)):
            pw, ph = rng.randint(w // 8, w // 2), rng.randint(h // 8, h // 2)
            px, py = rng.randint(0, w - pw), rng.randint(0, h - ph)
            img[py:py + ph, px:px + pw] = dark_colour(rng, 25, 80)
            if rng.random() < 0.6:  # a one-pixel border, a little brighter than the panel
                border = dark_colour(rng, 70, 110)
                img[py, px:px + pw] = border
                img[py + ph - 1, px:px + pw] = border
                img[py:py + ph, px] = border
                img[py:py + ph, px + pw - 1] = border
        return img
    raise ValueError(kind)


class Scene:
    """A capture being drawn: the background, the boxes already taken, and the drawing calls."""

    def __init__(self, w, h, bg_kind, rng, nrng):
        self.w, self.h, self.rng, self.nrng = w, h, rng, nrng
        self.image = Image.fromarray(np.uint8(np.clip(background(bg_kind, w, h, rng, nrng), 0, 255)))
        self.draw = ImageDraw.Draw(self.image)
        self.taken = []

    def text_box(self, x, y, text, fnt):
        return self.draw.textbbox((x, y), text, font=fnt, anchor="ls")

    def free(self, box, pad=0):
        x0, y0, x1, y1 = box
        if x0 < 2 or y0 < 2 or x1 > self.w - 2 or y1 > self.h - 2:
            return False
        for t in self.taken:
            if x0 - pad < t[2] and t[0] < x1 + pad and y0 - pad < t[3] and t[1] < y1 + pad:
                return False
        return True

    def put_text(self, x, y, text, fnt, colour, take=True):
        self.draw.text((x, y), text, font=fnt, fill=colour, anchor="ls")
        box = self.text_box(x, y, text, fnt)
        if take:
            self.taken.append(box)
        return box

    def try_place(self, text, fnt, pad, tries=60, area=None):
        """A free baseline origin for text, or None."""
        ax0, ay0, ax1, ay1 = area or (0, 0, self.w, self.h)
        for _ in range(tries):
            x = self.rng.randint(ax0, max(ax0, ax1 - 1))
            y = self.rng.randint(ay0, max(ay0, ay1 - 1))
            if self.free(self.text_box(x, y, text, fnt), pad):
                return x, y
        return None

    def icon(self, box, colour):
        x0, y0, x1, y1 = box
        shape = self.rng.choice(["disc", "square", "ring", "diamond"])
        if shape == "disc":
            self.draw.ellipse(box, fill=colour)
        elif shape == "square":
            self.draw.rounded_rectangle(box, radius=max(1, (x1 - x0) // 5), fill=colour)
        elif shape == "ring":
            self.draw.ellipse(box, outline=colour, width=max(2, (x1 - x0) // 6))
        else:
            cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
            self.draw.polygon([(cx, y0), (x1, cy), (cx, y1), (x0, cy)], fill=colour)
        self.taken.append(box)

    def clutter(self, em, count, pad, icons=0):
        """Other UI text (words, plain numbers, "word: number") and icons, away from what is
        already placed."""
        for _ in range(count):
            fnt = font(self.rng.choice(list(FACES)), max(8, int(em * self.rng.uniform(0.8, 1.2))))
            kind = self.rng.random()
            word = self.rng.choice(WORDS)
            if kind < 0.4:
                text = word
            elif kind < 0.7:
                text = f"{word} {self.rng.randint(1, 99999)}"
            else:
                text = f"{word}: {self.rng.randint(1, 999)}/{self.rng.randint(100, 999)}"
            spot = self.try_place(text, fnt, pad)
            if spot:
                self.put_text(*spot, text, fnt, light_colour(self.rng))
        for _ in range(icons):
            s = int(em * self.rng.uniform(0.7, 1.3))
            for _ in range(40):
                x, y = self.rng.randint(0, self.w - s - 1), self.rng.randint(0, self.h - s - 1)
                if self.free((x, y, x + s, y + s), pad):
                    self.icon((x, y, x + s, y + s), light_colour(self.rng))
                    break

    def pixels(self):
        return np.asarray(self.image)


def random_digits(rng, count):
    first = str(rng.randint(1, 9)) if count > 1 or rng.random() < 0.9 else "0"
    return first + "".join(str(rng.randint(0, 9)) for _ in range(count - 1))


def encode_png(path, array):
    Image.fromarray(array).save(path, optimize=False, compress_level=6)


# ---- degradations ------------------------------------------------------------------------------

def degrade(array, kind, rng, nrng):
    image = Image.fromarray(array)
    if kind == "blur":
        image = image.filter(ImageFilter.GaussianBlur(rng.uniform(0.4, 0.75)))
    elif kind == "jpeg":
        buffer = io.BytesIO()
        image.save(buffer, "JPEG", quality=rng.randint(55, 85))
        image = Image.open(io.BytesIO(buffer.getvalue())).convert("RGB")
    elif kind == "rescale":
        w, h = image.size
        f = rng.choice([0.8, 0.9, 1.1, 1.25])
        method = rng.choice([Image.BILINEAR, Image.BICUBIC])
        image = image.resize((int(w * f), int(h * f)), method).resize((w, h), method)
    elif kind == "noise":
        noisy = np.asarray(image).astype(np.float32)
        noisy += nrng.normal(0, rng.uniform(3, 7), noisy.shape).astype(np.float32)
        return np.uint8(np.clip(noisy, 0, 255))
    return np.asarray(image)


# ---- cases -------------------------------------------------------------------------------------

class Builder:
    def __init__(self, out, small):
        self.out = out
        self.small = small
        (out / "img").mkdir(parents=True, exist_ok=True)
        self.cases = []

    def rngs(self, category, index):
        seed = f"{category}:{index}"
        rng = random.Random(seed)
        return rng, np.random.default_rng(list(seed.encode()))

    def layout(self, rng, sizes=None, refs=None, ems=None):
        sizes = sizes or (SIZES[:3] if self.small else SIZES)
        w, h = rng.choice(sizes)
        ref = rng.choice(refs or REFERENCE_HEIGHTS)
        em = int(round(rng.choice(ems or BASE_EM) * ref / 1080))
        return w, h, ref, em

    def save(self, category, index, arrays, point, region, ref, em, expect, note, box=None,
             face=None, after="", drawn=None):
        name = f"{category}-{index:03d}"
        files = []
        for n, array in enumerate(arrays):
            file = f"img/{name}-{n}.png"
            encode_png(self.out / file, array)
            files.append(file)
        case = {"id": name, "category": category, "captures": files, "point": list(point),
                "region": list(region), "reference_height": ref, "text_px": em,
                "expect": expect, "note": note}
        if box is not None:
            case["box"] = list(box)
        if face is not None:
            case["face"] = face
            case["family"] = FAMILIES[face]
            case["held_out"] = FAMILIES[face] in HELD_OUT
        if after:
            case["after"] = after
        if drawn is not None:
            case["drawn"] = drawn
        self.cases.append(case)

    def place_number(self, scene, text, fnt, rng, pad_em, em):
        return scene.try_place(text, fnt, int(pad_em * em), tries=200,
                               area=(int(2 * em), int(2 * em), scene.w - int(8 * em),
                                     scene.h - int(em)))

    def point_near(self, box, rng, em, spread=0.4):
        x0, y0, x1, y1 = box
        return (int(rng.uniform(x0 - spread * em, x1 + spread * em)),
                int(rng.uniform(y0 - spread * em, y1 + spread * em)))

    def region_around(self, box, scene, rng, em, whole_chance=0.3):
        if rng.random() < whole_chance:
            return (0, 0, scene.w, scene.h)
        x0, y0, x1, y1 = box
        left = int(rng.uniform(1.5, 10) * em)
        right = int(rng.uniform(1.5, 10) * em)
        up = int(rng.uniform(0.6, 3) * em)
        down = int(rng.uniform(0.6, 3) * em)
        rx0, ry0 = max(0, x0 - left), max(0, y0 - up)
        rx1, ry1 = min(scene.w, x1 + right), min(scene.h, y1 + down)
        return (rx0, ry0, rx1 - rx0, ry1 - ry0)

    def positive(self, category, index, bg, clutter=6, icons=2, degradation=None, ems=None,
                 refs=None, distractor=False, face=None, digits=None, colon=None):
        """A readable "#number" near the point."""
        rng, nrng = self.rngs(category, index)
        for _ in range(20):
            w, h, ref, em = self.layout(rng, ems=ems, refs=refs)
            if em * 12 < w and em * 4 < h:
                break
        scene = Scene(w, h, bg, rng, nrng)
        face = face or rng.choice(list(FACES))
        fnt = font(face, em)
        count = digits or rng.randint(1, 6)
        number = random_digits(rng, count)
        with_colon = rng.random() < 0.35 if colon is None else colon
        text = "#" + number + (":" if with_colon else "")
        spot = self.place_number(scene, text, fnt, rng, 1.5, em)
        if spot is None:
            raise RuntimeError(f"{category}-{index}: no room for the number")
        colour = light_colour(rng)
        box = scene.put_text(*spot, text, fnt, colour)
        after = ":" if with_colon else ""
        if with_colon and rng.random() < 0.5:  # a label after the colon, as in "#12: Ready"
            word = rng.choice(WORDS)
            scene.put_text(box[2] + int(0.5 * em), spot[1], word, fnt, colour)
            after += " " + word
        point = self.point_near(box, rng, em)
        note = f"{face} {em}px '{text}' on {bg}"
        if distractor:
            note += self.distractors(scene, box, spot[1], fnt, em, rng, number)
        scene.clutter(em, clutter, int(1.2 * em), icons)
        region = self.region_around(box, scene, rng, em)
        array = scene.pixels()
        if degradation:
            array = degrade(array, degradation, rng, nrng)
            note += f", {degradation}"
        self.save(category, index, [array], point, region, ref, em, {"digits": number}, note,
                  box, face, after)

    def distractors(self, scene, box, baseline, fnt, em, rng, number):
        """A second "#number" farther from the point, and words and numbers close by."""
        x0, y0, x1, y1 = box
        other = number
        while other == number:
            other = random_digits(rng, rng.randint(1, 6))
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        spots = []
        for _ in range(200):
            x = rng.randint(0, scene.w)
            y = rng.randint(0, scene.h)
            b = scene.text_box(x, y, "#" + other, fnt)
            d = math.hypot((b[0] + b[2]) / 2 - cx, (b[1] + b[3]) / 2 - cy)
            if d > 4 * em and scene.free(b, int(em)):
                spots.append((d, x, y))
                if len(spots) > 5:
                    break
        notes = ""
        if spots:
            _, x, y = min(spots)
            scene.put_text(x, y, "#" + other, fnt, light_colour(rng))
            notes += f", second '#{other}'"
        # A word or a plain number on the same line, one to two ems away.
        for side in ("left", "right"):
            word = rng.choice(WORDS + [str(rng.randint(10, 9999))])
            wb = scene.text_box(0, 0, word, fnt)
            width = wb[2] - wb[0]
            gap = int(rng.uniform(1.0, 2.0) * em)
            x = x0 - gap - width if side == "left" else x1 + gap
            b = scene.text_box(x, baseline, word, fnt)
            if scene.free(b, int(0.5 * em)):
                scene.put_text(x, baseline, word, fnt, light_colour(rng))
                notes += f", '{word}' {side}"
        return notes

    # ---- negatives -----------------------------------------------------------------------------

    def negative(self, category, index, kind):
        rng, nrng = self.rngs(category, index)
        for _ in range(20):
            w, h, ref, em = self.layout(rng)
            if em * 12 < w and em * 4 < h:
                break
        bg = rng.choice(["solid", "gradient", "texture", "panels"])
        scene = Scene(w, h, bg, rng, nrng)
        face = rng.choice(list(FACES))
        fnt = font(face, em)
        expect = {"nothing": True}
        drawn = None  # digits drawn whole where only the region hides them
        note = f"{face} {em}px on {bg}: "
        if kind == "none":
            scene.clutter(em, 14, int(0.8 * em), 4)
            # Hash signs and digits apart, and a number without its '#'.
            spot = self.place_number(scene, str(rng.randint(10, 99999)), fnt, rng, 1.0, em)
            if spot:
                box = scene.put_text(*spot, str(rng.randint(10, 99999)), fnt, light_colour(rng))
            else:
                box = (w // 2, h // 2, w // 2 + em, h // 2 + em)
            point = self.point_near(box, rng, em)
            region = self.region_around(box, scene, rng, em, 0.5)
            note += "no '#number'"
        elif kind == "seven":
            number = random_digits(rng, rng.choice([7, 7, 8]))
            text = "#" + number + (":" if rng.random() < 0.3 else "")
            spot = self.place_number(scene, text, fnt, rng, 1.5, em)
            box = scene.put_text(*spot, text, fnt, light_colour(rng))
            scene.clutter(em, 6, int(1.2 * em), 2)
            point = self.point_near(box, rng, em)
            region = self.region_around(box, scene, rng, em)
            expect = {"code": 4}
            note += f"'{text}'"
        elif kind == "edge":
            number = random_digits(rng, rng.randint(3, 6))
            text = "#" + number
            spot = self.place_number(scene, text, fnt, rng, 1.5, em)
            box = scene.put_text(*spot, text, fnt, light_colour(rng))
            scene.clutter(em, 6, int(1.2 * em), 2)
            # The region ends inside the number: through a glyph or just after one.
            cut_at = rng.randint(2, len(text) - 1)
            prefix = scene.text_box(spot[0], spot[1], text[:cut_at], fnt)
            full = scene.text_box(spot[0], spot[1], text[:cut_at + 1], fnt)
            how = rng.choice(["through", "after", "bottom"])
            if how == "through":
                edge = (prefix[2] + full[2]) // 2
            elif how == "after":
                edge = prefix[2] + rng.randint(0, 1)
            rx0 = max(0, box[0] - int(rng.uniform(2, 8) * em))
            ry0 = max(0, box[1] - int(rng.uniform(1, 3) * em))
            ry1 = min(h, box[3] + int(rng.uniform(1, 3) * em))
            if how == "bottom":  # the lower part of the number is cut off
                edge = box[2] + int(2 * em)
                ry1 = box[1] + int((box[3] - box[1]) * rng.uniform(0.55, 0.8))
            region = (rx0, ry0, edge - rx0, ry1 - ry0)
            point = self.point_near(box, rng, em, 0.2)
            point = (min(point[0], edge - 1), min(point[1], ry1 - 1))
            note += f"'{text}' cut {how} at glyph {cut_at}"
            drawn = number
        elif kind == "dark":
            # Dark text on a light panel.
            number = random_digits(rng, rng.randint(1, 6))
            text = "#" + number
            tb = scene.text_box(0, 0, text, fnt)
            pw, ph = tb[2] - tb[0] + int(4 * em), int(2.2 * em)
            px = rng.randint(0, w - pw)
            py = rng.randint(0, h - ph)
            light = rng.randint(170, 245)
            scene.draw.rectangle((px, py, px + pw, py + ph), fill=(light, light, light))
            scene.taken.append((px, py, px + pw, py + ph))
            dark = rng.randint(0, 60)
            box = scene.put_text(px + 2 * em, py + int(1.5 * em), text, fnt, (dark, dark, dark),
                                 take=False)
            scene.clutter(em, 6, int(1.2 * em), 2)
            point = self.point_near(box, rng, em)
            region = self.region_around((px, py, px + pw, py + ph), scene, rng, em)
            note += f"dark '{text}' on a light panel"
        elif kind == "covered":
            number = random_digits(rng, rng.randint(2, 6))
            text = "#" + number
            spot = self.place_number(scene, text, fnt, rng, 1.5, em)
            box = scene.put_text(*spot, text, fnt, light_colour(rng))
            scene.clutter(em, 6, int(1.2 * em), 2)
            # A bright shape over at least one whole digit, or the right part of the number.
            k = rng.randint(2, len(text))
            a = scene.text_box(spot[0], spot[1], text[:k - 1], fnt)[2]
            b = scene.text_box(spot[0], spot[1], text[:k], fnt)[2]
            shade = rng.randint(200, 255)
            shape = rng.choice(["rect", "disc", "tooltip"])
            top = box[1] - int(rng.uniform(0.1, 0.8) * em)
            bottom = box[3] + int(rng.uniform(0.1, 0.8) * em)
            if shape == "tooltip":
                cover = (a - 1, top, a + int(rng.uniform(4, 10) * em), bottom + int(em))
            else:
                cover = (a - 1, top, b + 1 + int(rng.uniform(0, 1.5) * em), bottom)
            if shape == "disc":
                r = max(cover[2] - cover[0], cover[3] - cover[1]) / 2 + 1
                cx, cy = (cover[0] + cover[2]) / 2, (cover[1] + cover[3]) / 2
                scene.draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(shade,) * 3)
            else:
                scene.draw.rectangle(cover, fill=(shade, shade, shade))
            point = self.point_near(box, rng, em, 0.2)
            region = self.region_around(box, scene, rng, em)
            note += f"'{text}' covered by a bright {shape} from glyph {k - 1}"
        elif kind == "tiny":
            # The largest size at which this face's '#' stays under 9 pixels, or one smaller.
            tiny_em = 14
            while tiny_em > 6:
                b = scene.text_box(0, 20, "#", font(face, tiny_em))
                if b[3] - b[1] <= 8:
                    break
                tiny_em -= 1
            tiny_em -= rng.randint(0, 1)
            tfnt = font(face, tiny_em)
            number = random_digits(rng, rng.randint(1, 6))
            text = "#" + number
            spot = self.place_number(scene, text, tfnt, rng, 1.5, em)
            box = scene.put_text(*spot, text, tfnt, light_colour(rng))
            scene.clutter(tiny_em, 10, int(1.2 * em), 2)
            point = self.point_near(box, rng, tiny_em)
            region = self.region_around(box, scene, rng, em)
            note = f"{face} {tiny_em}px '{text}', glyphs under 9 px, on {bg}"
            em = tiny_em
        else:
            raise ValueError(kind)
        self.save(category, index, [scene.pixels()], point, region, ref, em, expect, note,
                  face=face, drawn=drawn)

    # ---- several captures ----------------------------------------------------------------------

    def multi(self, category, index, kind):
        rng, nrng = self.rngs(category, index)
        for _ in range(20):
            w, h, ref, em = self.layout(rng)
            if em * 12 < w and em * 4 < h:
                break
        bg = rng.choice(["solid", "gradient", "panels", "texture"])
        face = rng.choice(list(FACES))
        fnt = font(face, em)
        number = random_digits(rng, rng.randint(1, 6))
        text = "#" + number
        count = rng.randint(2, 4)
        state = rng.getstate()
        frames = []
        box = None
        changed = number
        while changed == number:
            changed = random_digits(rng, len(number))
        for n in range(count):
            rng.setstate(state)  # the same scene each time
            dx = dy = 0
            shown = text
            if kind == "jitter" and n > 0:
                dx, dy = rng.choice([(1, 0), (0, 1), (-1, 0), (0, -1), (1, 1)])
            if kind == "changed" and n == count - 1:
                shown = "#" + changed
            scene = Scene(w, h, bg, rng, np.random.default_rng(index))
            spot = self.place_number(scene, text, fnt, rng, 1.5, em)
            b = scene.put_text(spot[0] + dx, spot[1] + dy, shown, fnt, light_colour(rng))
            box = box or b
            scene.clutter(em, 6, int(1.2 * em), 2)
            array = scene.pixels()
            if kind != "identical":  # each capture with its own slight noise
                noisy = array.astype(np.float32) + nrng.normal(0, 2, array.shape)
                array = np.uint8(np.clip(noisy, 0, 255))
            frames.append(array)
        rng.seed(f"{category}:{index}:point")
        point = self.point_near(box, rng, em)
        region = self.region_around(box, scene, rng, em)
        expect = {"code": 7} if kind == "changed" else {"digits": number}
        note = f"{face} {em}px '{text}' in {count} captures, {kind}"
        if kind == "changed":
            note += f" (last shows '#{changed}')"
        self.save(category, index, frames, point, region, ref, em, expect, note, box, face)


def write_cases(out, cases):
    with open(out / "cases.jsonl", "w") as f:
        for case in cases:
            f.write(json.dumps(case) + "\n")
    return len(cases)


def build(out, small):
    b = Builder(out, small)
    def count(full):  # the slice takes a tenth of each category
        return max(2, full // 10) if small else full

    for i in range(count(60)):
        b.positive("plain", i, "solid", clutter=4, icons=1)
    for i in range(count(60)):
        b.positive("backgrounds", i, ["gradient", "texture", "panels"][i % 3], clutter=8, icons=4)
    for i in range(count(40)):
        b.positive("distractors", i, ["solid", "gradient", "panels"][i % 3], clutter=14, icons=3,
                   distractor=True)
    for i in range(count(48)):
        b.positive("small-text", i, ["solid", "panels"][i % 2], ems=[13, 14], clutter=6)
    for i in range(count(40)):
        b.positive("large-text", i, ["solid", "gradient"][i % 2], ems=[28, 32, 36], refs=[1440, 2160])
    for i in range(count(60)):
        b.positive("degraded", i, ["solid", "gradient", "panels"][i % 3],
                   degradation=["blur", "jpeg", "rescale", "noise"][i % 4])
    for kind in ("identical", "jitter", "changed"):
        for i in range(count(20)):
            b.multi(f"multi-{kind}", i, kind)
    for kind, full in (("none", 30), ("seven", 30), ("edge", 30), ("dark", 24), ("covered", 30),
                       ("tiny", 24)):
        for i in range(count(full)):
            b.negative(f"neg-{kind}", i, kind)
    return write_cases(out, b.cases)


def build_ui(out, face, count, ems):
    """One UI: its numbers all in one face at a few sizes (reference height 1080), without a
    colon after them, so that the number's box holds only its glyphs: for learning a table from
    the first numbers and reading the others (eval/measure_learning.py)."""
    b = Builder(out, False)
    for i in range(count):
        b.positive("ui", i, ["solid", "gradient", "panels"][i % 3], clutter=6, icons=2,
                   ems=ems, refs=[1080], face=face, colon=False)
    return write_cases(out, b.cases)


def dense_marks(w, h, rng, inset):
    """Small bright marks of about a glyph's size on a dark screen, one per 10 x 9 cell, none
    within `inset` of the edges: some 23 000 components on a 1920 x 1080 capture."""
    image = Image.new("RGB", (w, h), (18, 20, 24))
    draw = ImageDraw.Draw(image)
    for cy in range(inset, h - inset - 9 + 1, 9):
        for cx in range(inset, w - inset - 10 + 1, 10):
            mw, mh = rng.randint(3, 7), rng.randint(4, 7)
            x, y = cx + rng.randint(0, 7 - mw), cy + rng.randint(0, 7 - mh)
            v = rng.randint(150, 255)
            if rng.random() < 0.5:
                draw.rectangle((x, y, x + mw - 1, y + mh - 1), fill=(v, v, v))
            else:
                draw.ellipse((x, y, x + mw - 1, y + mh - 1), fill=(v, v, v))
    return image


def ui_tile(w, h, rng):
    """A small UI scene as a browser would draw one: a page, panels with one-pixel borders and a
    title bar, labels, "word: number" lines, buttons and a "#number" inside a panel."""
    image = Image.new("RGB", (w, h), dark_colour(rng, 8, 30))
    draw = ImageDraw.Draw(image)
    faces = list(FACES)
    number_box = None
    for p in range(rng.randint(2, 3)):
        pw, ph = rng.randint(w // 3, w // 2), rng.randint(h // 3, h * 2 // 3)
        px, py = rng.randint(4, w - pw - 4), rng.randint(4, h - ph - 4)
        draw.rectangle((px, py, px + pw - 1, py + ph - 1), fill=dark_colour(rng, 25, 60),
                       outline=dark_colour(rng, 90, 160))
        em = rng.choice(BASE_EM)
        title = font(rng.choice(faces), em)
        draw.rectangle((px + 1, py + 1, px + pw - 2, py + em + 8), fill=dark_colour(rng, 40, 80))
        draw.text((px + 8, py + em + 3), rng.choice(WORDS), font=title,
                  fill=light_colour(rng), anchor="ls")
        y = py + 2 * em + 14
        while y < py + ph - 8:
            fnt = font(rng.choice(faces), rng.choice(BASE_EM))
            kind = rng.random()
            word = rng.choice(WORDS)
            if number_box is None and p == 0:
                text = f"{word} #{random_digits(rng, rng.randint(2, 5))}"
            elif kind < 0.4:
                text = f"{word}: {rng.randint(1, 9999)}"
            elif kind < 0.7:
                text = f"{word} #{random_digits(rng, rng.randint(1, 6))}"
            else:
                text = f"{rng.choice(WORDS)} {word}"
            box = draw.textbbox((px + 10, y), text, font=fnt, anchor="ls")
            if box[2] < px + pw - 4:
                draw.text((px + 10, y), text, font=fnt, fill=light_colour(rng), anchor="ls")
                if number_box is None and p == 0:
                    number_box = box
            if rng.random() < 0.3:  # a button with a border at the end of the line
                bw = rng.randint(40, 70)
                bx = px + pw - bw - 8
                if bx > box[2] + 6:
                    draw.rectangle((bx, y - em, bx + bw, y + 4), outline=light_colour(rng))
            y += int(fnt.size * 1.6)
    return image, number_box


def build_bench(out):
    """The captures of the benchmarks: whole UI screens with a number near the point, one
    3840 x 2160 screen for the series of region sizes, a screen densely covered with marks (bare
    and framed) and one tiled from small UI scenes. bench.json lists them."""
    out.mkdir(parents=True, exist_ok=True)
    specs = [  # name, width, height, reference height, em, background, degradation
        ("ui-1080", 1920, 1080, 1080, 18, "panels", None),
        ("ui-1440", 1920, 1080, 1440, 24, "gradient", None),
        ("noisy-2160", 1920, 1080, 2160, 36, "texture", "jpeg"),
        ("screen-2160", 3840, 2160, 2160, 36, "panels", None),
    ]
    listing = []
    for name, w, h, ref, em, bg, degradation in specs:
        rng = random.Random("bench:" + name)
        nrng = np.random.default_rng(list(("bench:" + name).encode()))
        scene = Scene(w, h, bg, rng, nrng)
        fnt = font("LiberationSans", em)
        number = random_digits(rng, 5)
        # The number near the middle, so that every region of the series is centred on it.
        x, y = w // 2 - 2 * em, h // 2 + em // 3
        box = scene.put_text(x, y, "#" + number, fnt, (235, 235, 235))
        # One piece of UI text per 120 square ems and an icon per 400, as on a busy screen.
        scene.clutter(em, (w * h) // (40 * em * em) // 3, int(0.6 * em), (w * h) // (400 * em * em))
        array = scene.pixels()
        if degradation:
            array = degrade(array, degradation, rng, nrng)
        encode_png(out / f"{name}.png", array)
        listing.append({"name": name, "file": f"{name}.png", "reference_height": ref,
                        "point": [(box[0] + box[2]) // 2, (box[1] + box[3]) // 2],
                        "digits": number})
    # Many glyph-sized marks: splitting and classification dominate; once bare and once inside
    # a thin bright frame, which makes them all lie inside one component's box.
    for name, framed in (("dense-1080", False), ("framed-1080", True)):
        rng = random.Random("bench:dense")
        image = dense_marks(1920, 1080, rng, 10)
        if framed:
            ImageDraw.Draw(image).rectangle((4, 4, 1915, 1075), outline=(230, 230, 230))
        encode_png(out / f"{name}.png", np.asarray(image))
        listing.append({"name": name, "file": f"{name}.png", "reference_height": 1080,
                        "point": [960, 540], "digits": None})
    # Screens tiled from nine small UI scenes with bordered panels, as users' screens have them;
    # the second as a host reading a whole screen would pass it, without a reference height.
    for name, ref in (("tiles-1080", 1080), ("scenes-1080", 0)):
        rng = random.Random("bench:" + ("tiles" if name == "tiles-1080" else name))
        screen = Image.new("RGB", (1920, 1080))
        point = None
        for i in range(9):
            tile, box = ui_tile(640, 360, rng)
            ox, oy = (i % 3) * 640, (i // 3) * 360
            screen.paste(tile, (ox, oy))
            if i == 4 and box is not None:
                point = [ox + (box[0] + box[2]) // 2, oy + (box[1] + box[3]) // 2]
        encode_png(out / f"{name}.png", np.asarray(screen))
        listing.append({"name": name, "file": f"{name}.png", "reference_height": ref,
                        "point": point or [960, 540], "digits": None})
    with open(out / "bench.json", "w") as f:
        json.dump(listing, f, indent=1)
    return len(listing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path)
    parser.add_argument("--slice", action="store_true",
                        help="a few dozen small cases for the regression test")
    parser.add_argument("--bench", action="store_true", help="the captures of the benchmarks")
    parser.add_argument("--ui", choices=list(FACES),
                        help="the numbers of one UI instead, all in this face")
    parser.add_argument("--ems", default="12,13,14,15,16",
                        help="a UI's font sizes in pixels (default 12,13,14,15,16)")
    parser.add_argument("--count", type=int, default=200, help="a UI's numbers (default 200)")
    args = parser.parse_args()
    if args.ui:
        total = build_ui(args.out, args.ui, args.count, [int(v) for v in args.ems.split(",")])
        print(f"{total} cases in {args.out}", file=sys.stderr)
        return
    if args.bench:
        print(f"{build_bench(args.out)} captures in {args.out}", file=sys.stderr)
        return
    total = build(args.out, args.slice)
    print(f"{total} cases in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
