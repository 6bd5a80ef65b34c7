#!/usr/bin/python3
"""Generates the browser evaluation set: small UI scenes (panels, tooltips, HUD labels, lists,
buttons, title bars) drawn by headless Chromium in many faces, each with a "#number" in its text
and the point a host would give on or beside it.

    make_browser_corpus.py OUT_DIR --node-modules DIR [--slice]

Writes OUT_DIR/cases.jsonl in the format of make_corpus.py, OUT_DIR/img/*.png (the screenshots)
and OUT_DIR/html/*.html (the scenes). Every scene is drawn from its own fixed seed; the number's
box is the layout box of its span ('#' through the last digit), in device pixels. Screenshots
depend on the Chromium version and are only ever read, never compared.

Besides make_corpus.py's fields a case carries "face" (the font file's face), "family",
"held_out" (a family kept out of the template table), "background" and "face_one_ratio" (the
ink width of the face's '1' over that of its '0', measured by the browser at 100 px).
"""

import argparse
import html
import json
import math
import random
import subprocess
import urllib.parse
import sys
from pathlib import Path

import numpy as np
from PIL import Image

FONT_ROOT = Path("/usr/share/fonts")
# (face, family, file under /usr/share/fonts, kind). The families of HELD_OUT are measured here and
# never go into the template table.
FACES = [
    ("Lato", "Lato", "truetype/lato/Lato-Regular.ttf", "ordinary"),
    ("Lato Medium", "Lato", "truetype/lato/Lato-Medium.ttf", "ordinary"),
    ("Lato Bold", "Lato", "truetype/lato/Lato-Bold.ttf", "ordinary"),
    ("PT Sans", "PT Sans", "truetype/paratype/PTS55F.ttf", "ordinary"),
    ("PT Sans Bold", "PT Sans", "truetype/paratype/PTS75F.ttf", "ordinary"),
    ("PT Sans Narrow", "PT Sans", "truetype/paratype/PTN57F.ttf", "condensed"),
    ("PT Sans Caption", "PT Sans", "truetype/paratype/PTC55F.ttf", "ordinary"),
    ("Quicksand", "Quicksand", "truetype/quicksand/Quicksand-Regular.ttf", "rounded"),
    ("Quicksand Medium", "Quicksand", "truetype/quicksand/Quicksand-Medium.ttf", "rounded"),
    ("Quicksand Bold", "Quicksand", "truetype/quicksand/Quicksand-Bold.ttf", "rounded"),
    ("Junction", "Junction", "opentype/junction/Junction.otf", "ordinary"),
    ("Yanone Kaffeesatz", "Yanone Kaffeesatz",
     "opentype/yanone-kaffeesatz/YanoneKaffeesatz-Regular.otf", "condensed"),
    ("Yanone Kaffeesatz Light", "Yanone Kaffeesatz",
     "opentype/yanone-kaffeesatz/YanoneKaffeesatz-Light.otf", "condensed"),
    ("Yanone Kaffeesatz Bold", "Yanone Kaffeesatz",
     "opentype/yanone-kaffeesatz/YanoneKaffeesatz-Bold.otf", "condensed"),
    ("Hack", "Hack", "truetype/hack/Hack-Regular.ttf", "monospace"),
    ("Hack Bold", "Hack", "truetype/hack/Hack-Bold.ttf", "monospace"),
    ("Inconsolata", "Inconsolata", "truetype/inconsolata/Inconsolata.otf", "monospace"),
    # Families of the current template table (docs/model.md), in other weights too.
    ("Open Sans", "Open Sans", "truetype/open-sans/OpenSans-Regular.ttf", "ordinary"),
    ("Open Sans Semibold", "Open Sans", "truetype/open-sans/OpenSans-Semibold.ttf", "ordinary"),
    ("Open Sans Cond Bold", "Open Sans", "truetype/open-sans/OpenSans-CondBold.ttf", "condensed"),
    ("Roboto", "Roboto", "truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "ordinary"),
    ("Roboto Medium", "Roboto", "truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf", "ordinary"),
    ("Roboto Condensed", "Roboto", "truetype/roboto/unhinted/RobotoCondensed-Regular.ttf",
     "condensed"),
    ("Inter", "Inter", "opentype/inter/Inter-Regular.otf", "ordinary"),
    ("Inter SemiBold", "Inter", "opentype/inter/Inter-SemiBold.otf", "ordinary"),
    ("Play", "Play", "truetype/play/Play-Regular.ttf", "ordinary"),
    ("Play Bold", "Play", "truetype/play/Play-Bold.ttf", "ordinary"),
    ("Jura", "Jura", "opentype/jura/Jura-Regular.otf", "display"),
    ("Jura Medium", "Jura", "opentype/jura/Jura-Medium.otf", "display"),
    ("League Spartan", "League Spartan", "opentype/league-spartan/LeagueSpartan-Regular.otf",
     "display"),
    ("League Spartan Bold", "League Spartan", "opentype/league-spartan/LeagueSpartan-Bold.otf",
     "display"),
    ("Bebas Neue", "Bebas Neue", "opentype/bebas-neue/BebasNeue-Regular.otf", "condensed"),
    ("Sora", "Sora", "opentype/sora/Sora-Regular.otf", "ordinary"),
    ("Sora SemiBold", "Sora", "opentype/sora/Sora-SemiBold.otf", "ordinary"),
    ("SwitzeraADF", "SwitzeraADF", "truetype/adf/SwitzeraADF-Regular.otf", "ordinary"),
    ("SwitzeraADF Cond", "SwitzeraADF", "truetype/adf/SwitzeraADF-Cond.otf", "condensed"),
    ("SwitzeraADF Bold", "SwitzeraADF", "truetype/adf/SwitzeraADF-Bold.otf", "ordinary"),
    ("Gillius ADF", "Gillius ADF", "truetype/adf/GilliusADF-Regular.otf", "ordinary"),
    ("Gillius ADF Cond", "Gillius ADF", "truetype/adf/GilliusADF-Cond.otf", "condensed"),
    # Further faces: in neither the table nor the held-out list.
    ("DejaVu Sans", "DejaVu Sans", "truetype/dejavu/DejaVuSans.ttf", "ordinary"),
    ("DejaVu Sans Bold", "DejaVu Sans", "truetype/dejavu/DejaVuSans-Bold.ttf", "ordinary"),
    ("DejaVu Sans Condensed", "DejaVu Sans", "truetype/dejavu/DejaVuSansCondensed.ttf",
     "condensed"),
    ("DejaVu Sans Mono", "DejaVu Sans Mono", "truetype/dejavu/DejaVuSansMono.ttf", "monospace"),
    ("Liberation Sans", "Liberation Sans", "truetype/liberation/LiberationSans-Regular.ttf",
     "ordinary"),
    ("Liberation Sans Bold", "Liberation Sans", "truetype/liberation/LiberationSans-Bold.ttf",
     "ordinary"),
    ("Liberation Sans Narrow", "Liberation Sans",
     "truetype/liberation/LiberationSansNarrow-Regular.ttf", "condensed"),
    ("Liberation Mono", "Liberation Mono", "truetype/liberation/LiberationMono-Regular.ttf",
     "monospace"),
    ("Liberation Serif", "Liberation Serif", "truetype/liberation/LiberationSerif-Regular.ttf",
     "serif"),
    ("Fira Code", "Fira Code", "truetype/firacode/FiraCode-Regular.ttf", "monospace"),
    ("Fira Code Medium", "Fira Code", "truetype/firacode/FiraCode-Medium.ttf", "monospace"),
    ("JetBrains Mono", "JetBrains Mono", "truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
     "monospace"),
    ("JetBrains Mono Bold", "JetBrains Mono", "truetype/jetbrains-mono/JetBrainsMono-Bold.ttf",
     "monospace"),
    ("Comfortaa", "Comfortaa", "truetype/comfortaa/Comfortaa-Regular.ttf", "rounded"),
    ("Comfortaa Bold", "Comfortaa", "truetype/comfortaa/Comfortaa-Bold.ttf", "rounded"),
    ("FreeSans", "FreeSans", "truetype/freefont/FreeSans.ttf", "ordinary"),
    ("FreeSans Bold", "FreeSans", "truetype/freefont/FreeSansBold.ttf", "ordinary"),
    ("FreeMono", "FreeMono", "truetype/freefont/FreeMono.ttf", "monospace"),
    ("FreeSerif", "FreeSerif", "truetype/freefont/FreeSerif.ttf", "serif"),
    ("Tuffy", "Tuffy", "truetype/tuffy/Tuffy.ttf", "ordinary"),
    ("Tuffy Bold", "Tuffy", "truetype/tuffy/Tuffy_Bold.ttf", "ordinary"),
    ("Noto Mono", "Noto Mono", "truetype/noto/NotoMono-Regular.ttf", "monospace"),
    ("Anonymous Pro", "Anonymous Pro", "truetype/anonymous-pro/Anonymous Pro.ttf", "monospace"),
    ("Comic Neue", "Comic Neue", "opentype/comic-neue/ComicNeue-Regular.otf", "display"),
    ("Comic Neue Bold", "Comic Neue", "opentype/comic-neue/ComicNeue-Bold.otf", "display"),
    ("mononoki", "mononoki", "truetype/mononoki/mononoki-Regular.ttf", "monospace"),
    ("Roboto Slab", "Roboto Slab", "opentype/roboto/slab/RobotoSlab-Regular.otf", "serif"),
    ("Agave", "Agave", "truetype/agave/agave-r-autohinted.ttf", "monospace"),
    ("League Mono", "League Mono", "opentype/league-mono/LeagueMono-Regular.otf", "monospace"),
    ("League Mono Narrow", "League Mono", "opentype/league-mono/LeagueMono-NarrowRegular.otf",
     "monospace"),
    ("League Mono Condensed SemiBold", "League Mono",
     "opentype/league-mono/LeagueMono-CondensedSemiBold.otf", "monospace"),
]
HELD_OUT = {"Lato", "PT Sans", "Quicksand", "Junction", "Yanone Kaffeesatz", "Hack", "Inconsolata"}
# The Debian packages of these faces (scripts/eval installs them).
PACKAGES = ["fonts-lato", "fonts-paratype", "fonts-quicksand", "fonts-junction",
            "fonts-yanone-kaffeesatz", "fonts-hack", "fonts-inconsolata", "fonts-open-sans",
            "fonts-roboto-unhinted", "fonts-inter", "fonts-play", "fonts-jura",
            "fonts-league-spartan", "fonts-bebas-neue", "fonts-sora", "fonts-adf-switzera",
            "fonts-adf-gillius", "fonts-dejavu-core", "fonts-dejavu-extra", "fonts-liberation",
            "fonts-firacode", "fonts-jetbrains-mono", "fonts-comfortaa", "fonts-freefont-ttf",
            "fonts-tuffy", "fonts-noto-mono", "fonts-anonymous-pro", "fonts-comic-neue",
            "fonts-mononoki", "fonts-roboto-slab", "fonts-agave",
            "fonts-league-mono"]

REFERENCE_HEIGHTS = [1080, 1440, 2160]
# Capture sizes in device pixels.
SIZES = [(640, 360), (800, 450), (960, 540), (1280, 720), (1600, 900), (1920, 1080)]
# CSS font sizes of a UI drawn for a 1080-line screen (scaled by the device scale factor).
CSS_PX = [11, 12, 13, 13, 14, 14, 15, 16, 16, 17, 18, 18, 20, 22, 24, 26, 28, 32, 36, 40]
BACKGROUNDS = ["flat", "gradient", "texture", "image"]
WORDS = ["Level", "Score", "Items", "Online", "Queue", "Status", "Ready", "Player", "Guild",
         "Zone", "Trade", "Lobby", "Gold", "Rank", "Wins", "Map", "Chat", "Party", "Server",
         "Ping", "Region", "Friends", "Inbox", "Quest", "Build", "Stage"]
# The number's line: before and after its span. "{n}" is the number's span.
TEMPLATES_END = ["Lobby {n}", "Room {n}", "Order {n}", "Match {n}", "Ticket {n}", "Player {n}",
                 "Server {n}", "Build {n}", "Channel {n}", "Table {n}", "Guild rank {n}",
                 "Queue position {n}"]
TEMPLATES_COLON = ["{n}: Ready", "{n}: Online", "{n}: Waiting", "{n}: Done", "{n}:",
                   "{n}: Player joined", "{n}: 3 items"]
TEMPLATES_WORD = ["Ticket {n} closed", "{n} of 12", "Build {n} passed", "Issue {n} opened",
                  "Room {n} full", "Match {n} starts", "{n} in queue", "Order {n} shipped"]
TEMPLATES_PLAIN = ["Lobby {n}", "Room {n}", "No. {n}", "ID {n}", "Score {n}", "{n} points",
                   "Level {n}", "Gold {n}"]


def light_colour(rng):
    kind = rng.random()
    if kind < 0.45:
        v = rng.randint(215, 255)
        return (v, v, v)
    if kind < 0.65:
        v = rng.randint(175, 215)
        return (v, v, v)
    hues = [(255, 221, 120), (140, 220, 255), (160, 255, 170), (255, 185, 185), (230, 205, 255),
            (255, 200, 140)]
    r, g, b = rng.choice(hues)
    f = rng.uniform(0.85, 1.0)
    return (int(r * f), int(g * f), int(b * f))


def dark(rng, low=10, high=60):
    v = rng.randint(low, high)
    return tuple(max(0, min(255, v + rng.randint(-10, 14))) for _ in range(3))


def css(colour, alpha=None):
    if alpha is None:
        return "rgb(%d,%d,%d)" % colour
    return "rgba(%d,%d,%d,%.2f)" % (colour + (alpha,))


def turbulence(rng, frequency, octaves, opacity):
    """An SVG noise texture as a data URL (fixed seed: the same on every run)."""
    svg = ("<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'>"
           "<filter id='n'><feTurbulence type='fractalNoise' baseFrequency='%.3f' numOctaves='%d'"
           " seed='%d' stitchTiles='stitch'/><feColorMatrix type='saturate' values='0'/></filter>"
           "<rect width='100%%' height='100%%' filter='url(#n)' opacity='%.2f'/></svg>"
           % (frequency, octaves, rng.randint(1, 999), opacity))
    return "url(\"data:image/svg+xml," + svg.replace("#", "%23").replace('"', "'") + "\")"


def background_css(kind, rng):
    if kind == "flat":
        return css(dark(rng))
    if kind == "gradient":
        a, b = dark(rng, 5, 35), dark(rng, 35, 90)
        if rng.random() < 0.6:
            return "linear-gradient(%ddeg, %s, %s)" % (rng.randint(0, 359), css(a), css(b))
        return "radial-gradient(circle at %d%% %d%%, %s, %s)" % (
            rng.randint(10, 90), rng.randint(10, 90), css(b), css(a))
    if kind == "texture":
        base, other = dark(rng, 15, 50), dark(rng, 25, 70)
        style = rng.choice(["stripes", "checker", "noise", "dots"])
        if style == "stripes":
            a = rng.randint(2, 8)
            return "repeating-linear-gradient(%ddeg, %s 0 %dpx, %s %dpx %dpx)" % (
                rng.choice([0, 45, 90, 135]), css(base), a, css(other), a, a + rng.randint(2, 8))
        if style == "checker":
            s = rng.randint(6, 24)
            return "conic-gradient(%s 25%%, %s 0 50%%, %s 0 75%%, %s 0) 0 0/%dpx %dpx" % (
                css(base), css(other), css(base), css(other), s, s)
        if style == "dots":
            s = rng.randint(5, 14)
            return "radial-gradient(%s 1px, transparent 1.5px) 0 0/%dpx %dpx, %s" % (
                css(other, 0.9), s, s, css(base))
        return "%s, %s" % (turbulence(rng, rng.uniform(0.5, 0.95), 2, rng.uniform(0.15, 0.3)),
                           css(base))
    # Image-like: soft coloured blobs over a cloudy texture, as a game or a photo behind a UI.
    layers = []
    for _ in range(rng.randint(3, 6)):
        hue = rng.choice([(180, 90, 40), (40, 90, 170), (60, 140, 80), (140, 60, 140),
                          (150, 130, 60), (90, 90, 110)])
        layers.append("radial-gradient(ellipse %d%% %d%% at %d%% %d%%, %s, transparent)" % (
            rng.randint(20, 60), rng.randint(20, 60), rng.randint(0, 100), rng.randint(0, 100),
            css(hue, rng.uniform(0.35, 0.7))))
    layers.append(turbulence(rng, rng.uniform(0.006, 0.03), 4, rng.uniform(0.25, 0.45)))
    layers.append(css(dark(rng, 15, 40)))
    return ", ".join(layers)


def random_digits(rng, count):
    first = str(rng.randint(1, 9)) if count > 1 or rng.random() < 0.9 else "0"
    return first + "".join(str(rng.randint(0, 9)) for _ in range(count - 1))


def digit_count(rng):
    return rng.choices([1, 2, 3, 4, 5, 6], [14, 22, 24, 18, 12, 10])[0]


# The page's own script: waits for the face, moves the scene's main element into view, hides
# clutter that would overlap what is already shown, places a cover, and measures.
PAGE_SCRIPT = r"""
(async () => {
  const scene = window.__scene;
  const result = {};
  try {
    await document.fonts.load(scene.px + 'px "U"', '#0123456789');
    await document.fonts.ready;
    const faces = [...document.fonts].filter(f => f.family.replace(/"/g, '') === 'U');
    result.face_status = faces.map(f => f.status);
    const ctx = document.createElement('canvas').getContext('2d');
    const width = font => { ctx.font = font; return ctx.measureText('#0123456789 Lobby').width; };
    result.rendered = faces.length > 0 && faces.every(f => f.status === 'loaded') &&
      (width('40px "U", monospace') !== width('40px monospace') ||
       width('40px "U", serif') !== width('40px serif'));
    const ink = t => { ctx.font = '100px "U"'; const m = ctx.measureText(t);
      return m.actualBoundingBoxLeft + m.actualBoundingBoxRight; };
    result.one_ratio = ink('1') / ink('0');
    const main = document.getElementById('main');
    const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
    let r = main.getBoundingClientRect();
    const margin = scene.px * 0.6;
    if (r.width < vw - 2 * margin && r.right > vw - margin) main.style.left = Math.max(margin, vw - margin - r.width) + 'px';
    if (r.height < vh - 2 * margin && r.bottom > vh - margin) main.style.top = Math.max(margin, vh - margin - r.height) + 'px';
    const shown = [main.getBoundingClientRect()];
    const pad = scene.px * 0.8;
    for (const el of document.querySelectorAll('.cl')) {
      const b = el.getBoundingClientRect();
      const clash = b.right > vw || b.bottom > vh || shown.some(s =>
        b.left < s.right + pad && s.left < b.right + pad && b.top < s.bottom + pad && s.top < b.bottom + pad);
      if (clash) el.style.display = 'none'; else shown.push(b);
    }
    const num = document.getElementById('num');
    const text = num.firstChild;
    const chars = [];
    for (let i = 0; i < text.length; ++i) {
      const range = document.createRange();
      range.setStart(text, i); range.setEnd(text, i + 1);
      const c = range.getBoundingClientRect();
      chars.push([c.left, c.top, c.right, c.bottom]);
    }
    const box = num.getBoundingClientRect();
    const baseline = document.getElementById('bl').getBoundingClientRect().bottom;
    ctx.font = getComputedStyle(num).fontSize + ' "U"';
    const m = ctx.measureText(text.data);
    result.ink_top = baseline - m.actualBoundingBoxAscent;
    result.ink_bottom = baseline + m.actualBoundingBoxDescent;
    if (scene.cover) {
      const c = scene.cover, em = scene.px;
      const div = document.createElement('div');
      div.className = 'cover';
      let left = chars[c.from][0] - 1, right = box.right + c.extra * em;
      let top = result.ink_top - c.up * em, bottom = result.ink_bottom + c.down * em;
      if (c.shape === 'tooltip') { right = left + c.extra * em + 4 * em; bottom += em; }
      if (c.shape === 'disc') {
        const radius = Math.max(right - left, bottom - top) / 2 + 1;
        const cx = (left + right) / 2, cy = (top + bottom) / 2;
        left = cx - radius; right = cx + radius; top = cy - radius; bottom = cy + radius;
        div.style.borderRadius = '50%';
      }
      Object.assign(div.style, { position: 'absolute', left: left + 'px', top: top + 'px',
        width: (right - left) + 'px', height: (bottom - top) + 'px', background: c.colour,
        zIndex: 10 });
      if (c.shape === 'tooltip') {
        div.textContent = 'Tooltip';
        Object.assign(div.style, { color: '#222', font: (em * 0.8) + 'px "U"', padding: '0',
          boxShadow: '0 2px 6px rgba(0,0,0,.5)', borderRadius: '3px' });
      }
      document.body.appendChild(div);
    }
    const container = main.getBoundingClientRect();
    result.box = [box.left, box.top, box.right, box.bottom];
    result.chars = chars;
    result.container = [container.left, container.top, container.right, container.bottom];
    const row = document.getElementById('row');
    if (row) { const b = row.getBoundingClientRect(); result.row = [b.left, b.top, b.right, b.bottom]; }
    result.viewport = [vw, vh];
  } catch (error) {
    result.error = String(error);
  }
  window.__result = result;
  window.__done = true;
})();
"""


class Scene:
    """The HTML of one capture: the body's background and absolutely placed elements."""

    def __init__(self, rng, face_path, width, height, px, background):
        self.rng = rng
        self.width, self.height, self.px = width, height, px
        self.elements = []
        self.style = []
        self.face_path = face_path
        self.background = background
        self.shift = (0.0, 0.0)
        self.cover = None

    def add(self, markup):
        self.elements.append(markup)

    def html(self):
        scene = {"px": self.px, "cover": self.cover}
        return (
            "<!doctype html><html><head><meta charset='utf-8'><style>\n"
            "@font-face{font-family:'U';src:url('/font/%s')}\n"
            "html,body{margin:0;padding:0;overflow:hidden}\n"
            "body{width:%dpx;height:%dpx;position:relative;background:%s;font-family:'U';"
            "font-size:%dpx;line-height:1.25}\n"
            "#scene{position:absolute;left:0;top:0;width:100%%;height:100%%;"
            "transform:translate(%.4fpx,%.4fpx)}\n"
            ".el,.cl{position:absolute;white-space:nowrap}\n%s\n"
            "</style></head><body><div id='scene'>\n%s\n</div>"
            "<script>window.__scene=%s;</script><script>%s</script></body></html>\n"
            % (urllib.parse.quote(self.face_path), self.width, self.height, self.background, self.px, self.shift[0],
               self.shift[1], "\n".join(self.style), "\n".join(self.elements), json.dumps(scene),
               PAGE_SCRIPT))


def number_line(template, number):
    """The text of the number's line, with the number in its span and a zero-size mark on the
    baseline right after it."""
    before, after = template.split("{n}")
    return (html.escape(before) + "<span id='num'>%s</span>" % html.escape(number) +
            "<span id='bl' style='display:inline-block;width:0;height:0;vertical-align:baseline'>"
            "</span>" + html.escape(after))


class Builder:
    def __init__(self, out, small):
        self.out = out
        self.small = small
        (out / "img").mkdir(parents=True, exist_ok=True)
        (out / "html").mkdir(parents=True, exist_ok=True)
        self.jobs = []   # scenes to render
        self.pending = []  # cases waiting for their scenes' measurements

    def rng(self, category, index):
        return random.Random(f"browser:{category}:{index}")

    def pick_face(self, rng):
        families = sorted({f[1] for f in FACES})
        family = rng.choice(families)
        return rng.choice([f for f in FACES if f[1] == family])

    def layout(self, rng, px_choices=None):
        ref = rng.choice(REFERENCE_HEIGHTS)
        scale = ref / 1080
        px = rng.choice(px_choices or CSS_PX)
        sizes = SIZES[:3] if self.small else SIZES
        for _ in range(30):
            w, h = rng.choice(sizes)
            if w / scale > px * 22 and h / scale > px * 9:
                break
        else:
            w, h = SIZES[-1]
            px = min(px, int(w / scale / 22))
        return ref, scale, px, w, h

    def job(self, name, scene, scale, w, h):
        (self.out / "html" / f"{name}.html").write_text(scene.html())
        self.jobs.append({"id": name, "html": f"html/{name}.html", "png": f"img/{name}.png",
                          "width": round(w / scale), "height": round(h / scale),
                          "scale": scale})
        return f"img/{name}.png"

    # ---- the UI elements ----------------------------------------------------------------------

    def main_element(self, scene, kind, line, colour, rng, cw, ch):
        """The element holding the number's line, placed at a random spot; returns nothing (the
        page measures it)."""
        px = scene.px
        fg = css(colour)
        x = rng.uniform(1.0, max(1.5, cw / px - 16)) * px
        y = rng.uniform(1.0, max(1.5, ch / px - 8)) * px
        others = lambda n: "".join(
            "<div>%s: %d</div>" % (rng.choice(WORDS), rng.randint(1, 9999)) for _ in range(n))
        if kind == "panel":
            bg = dark(rng, 20, 55)
            lines = [others(1) for _ in range(rng.randint(0, 2))]
            lines.insert(rng.randint(0, len(lines)), "<div id='row'>%s</div>" % line)
            scene.add("<div id='main' class='el' style='left:%.1fpx;top:%.1fpx;padding:%.2fem %.2fem;"
                      "background:%s;border:1px solid rgba(255,255,255,.16);border-radius:6px;color:%s'>"
                      "<div style='opacity:.75;font-size:.85em;margin-bottom:.3em'>%s</div>%s</div>"
                      % (x, y, rng.uniform(0.4, 0.9), rng.uniform(0.6, 1.4),
                         css(bg, rng.uniform(0.8, 1.0)), fg, rng.choice(WORDS).upper(),
                         "".join(lines)))
        elif kind == "tooltip":
            bg = dark(rng, 30, 60)
            extra = "<div style='opacity:.7;font-size:.9em'>%s</div>" % rng.choice(
                ["Click to join", "Last seen 2 min ago", "Press F to open", "3 players"]) \
                if rng.random() < 0.5 else ""
            scene.add("<div id='main' class='el' style='left:%.1fpx;top:%.1fpx;padding:%.2fem %.2fem;"
                      "background:%s;border-radius:4px;box-shadow:0 2px 8px rgba(0,0,0,.7);color:%s'>"
                      "<div id='row'>%s</div>%s</div>"
                      % (x, y, rng.uniform(0.25, 0.5), rng.uniform(0.4, 0.9), css(bg), fg, line,
                         extra))
        elif kind == "hud":
            shadow = "text-shadow:0 1px 2px rgba(0,0,0,.85);" if rng.random() < 0.6 else ""
            scene.add("<div id='main' class='el' style='left:%.1fpx;top:%.1fpx;color:%s;%s'>"
                      "<div id='row'>%s</div></div>" % (x, y, fg, shadow, line))
        elif kind == "list":
            rows = rng.randint(3, 7)
            target = rng.randrange(rows)
            stripe = dark(rng, 30, 70)
            items = []
            for i in range(rows):
                if i == target:
                    content, attr = line, " id='row'"
                else:
                    # Other rows: plain words and numbers, or other '#numbers' a row away.
                    word = rng.choice(WORDS)
                    content = html.escape("%s %d" % (word, rng.randint(1, 999))) \
                        if rng.random() < 0.6 else html.escape(
                            "Ticket #%s closed" % random_digits(rng, rng.randint(1, 5)))
                    attr = ""
                items.append("<div%s style='padding:.3em .6em;%s'>%s</div>" % (
                    attr, "background:%s;" % css(stripe, 0.35) if i % 2 else "", content))
            scene.add("<div id='main' class='el' style='left:%.1fpx;top:%.1fpx;color:%s;"
                      "background:%s;border:1px solid rgba(255,255,255,.1)'>%s</div>"
                      % (x, y, fg, css(dark(rng, 15, 40), 0.9), "".join(items)))
        elif kind == "button":
            accent = rng.choice([(45, 95, 168), (58, 125, 68), (138, 59, 59), (91, 63, 140),
                                 (60, 60, 70), (30, 110, 120)])
            scene.add("<div id='main' class='el' style='left:%.1fpx;top:%.1fpx;padding:%.2fem %.2fem;"
                      "background:%s;border-radius:%dpx;color:%s'><div id='row'>%s</div></div>"
                      % (x, y, rng.uniform(0.3, 0.6), rng.uniform(0.7, 1.4), css(accent),
                         rng.randint(2, 10), css((245, 245, 245)) if rng.random() < 0.7 else fg,
                         line))
        elif kind == "titlebar":
            top = dark(rng, 40, 70)
            bottom = tuple(max(0, c - 15) for c in top)
            align = rng.choice(["left", "center"])
            scene.add("<div id='main' class='el' style='left:0;top:0;width:100%%;box-sizing:border-box;"
                      "padding:.35em .8em;background:linear-gradient(%s,%s);color:%s;text-align:%s'>"
                      "<span id='row' style='display:inline-block'>%s</span>"
                      "<span style='position:absolute;right:.6em;top:.35em;letter-spacing:.6em'>"
                      "&#8722; &#9633; &#215;</span></div>"
                      % (css(top), css(bottom), fg, align, line))
        else:
            raise ValueError(kind)

    def clutter(self, scene, rng, count, cw, ch):
        """Other UI text and icons; the page hides those that would overlap what is shown."""
        px = scene.px
        for _ in range(count):
            x = rng.uniform(0.3, max(0.5, cw / px - 6)) * px
            y = rng.uniform(0.3, max(0.5, ch / px - 2)) * px
            kind = rng.random()
            word = rng.choice(WORDS)
            if kind < 0.35:
                text = word
            elif kind < 0.65:
                text = "%s %d" % (word, rng.randint(1, 99999))
            elif kind < 0.85:
                text = "%s: %d/%d" % (word, rng.randint(1, 999), rng.randint(100, 999))
            else:
                text = None
            size = rng.uniform(0.8, 1.2)
            if text is None:  # an icon
                s = rng.uniform(0.8, 1.4) * px
                shape = rng.choice(["50%", "3px", "0"])
                scene.add("<div class='cl' style='left:%.1fpx;top:%.1fpx;width:%.1fpx;height:%.1fpx;"
                          "border-radius:%s;background:%s'></div>"
                          % (x, y, s, s, shape, css(light_colour(rng))))
            else:
                scene.add("<div class='cl' style='left:%.1fpx;top:%.1fpx;font-size:%.2fem;"
                          "color:%s'>%s</div>" % (x, y, size, css(light_colour(rng)),
                                                  html.escape(text)))

    # ---- cases --------------------------------------------------------------------------------

    def scene(self, rng, face, kind, line, bg_kind, w, h, scale, px, clutter=6, light=False):
        cw, ch = w / scale, h / scale
        background = css((rng.randint(225, 250),) * 3) if light else background_css(bg_kind, rng)
        scene = Scene(rng, face[2], round(cw), round(ch), px, background)
        colour = (rng.randint(10, 60),) * 3 if light else light_colour(rng)
        if light:
            scene.style.append("#main{background:%s !important;text-shadow:none !important}"
                               % css((rng.randint(235, 255),) * 3))
        self.main_element(scene, kind, line, colour, rng, cw, ch)
        self.clutter(scene, rng, clutter, cw, ch)
        return scene

    def template(self, rng):
        k = rng.random()
        if k < 0.5:
            return rng.choice(TEMPLATES_END)
        if k < 0.75:
            return rng.choice(TEMPLATES_COLON)
        return rng.choice(TEMPLATES_WORD)

    def common(self, rng):
        face = self.pick_face(rng)
        ref, scale, px, w, h = self.layout(rng)
        return face, ref, scale, px, w, h

    def positive(self, category, index, kind):
        rng = self.rng(category, index)
        face, ref, scale, px, w, h = self.common(rng)
        bg = BACKGROUNDS[index % 4] if kind != "hud" else ["gradient", "texture", "image",
                                                             "image"][index % 4]
        number = random_digits(rng, digit_count(rng))
        template = self.template(rng)
        scene = self.scene(rng, face, kind, number_line(template, "#" + number), bg, w, h, scale,
                           px, clutter=rng.randint(3, 9))
        name = f"{category}-{index:03d}"
        png = self.job(name, scene, scale, w, h)
        self.pending.append({"id": name, "category": category, "face": face, "scale": scale,
                             "ref": ref, "px": px, "size": (w, h), "captures": [png],
                             "scenes": [name], "expect": {"digits": number}, "background": bg,
                             "text": template.replace("{n}", "#" + number), "rng": rng,
                             "kind": kind})

    def negative(self, category, index, what):
        rng = self.rng(category, index)
        face, ref, scale, px, w, h = self.common(rng)
        bg = BACKGROUNDS[index % 4]
        kind = rng.choice(["panel", "tooltip", "hud", "list", "button"])
        expect = {"nothing": True}
        number = "#" + random_digits(rng, rng.randint(2, 6))
        template = self.template(rng)
        if what == "none":
            template = rng.choice(TEMPLATES_PLAIN)
            number = random_digits(rng, rng.randint(1, 6))
        elif what == "seven":
            number = "#" + random_digits(rng, rng.choice([7, 7, 8]))
            expect = {"code": 4}
        scene = self.scene(rng, face, kind, number_line(template, number), bg, w, h, scale, px,
                           clutter=rng.randint(3, 8), light=what == "dark")
        cut = None
        if what == "covered":
            scene.cover = {"from": rng.randint(1, len(number) - 1),
                           "shape": rng.choice(["rect", "disc", "tooltip"]),
                           "extra": rng.uniform(0, 1.5), "up": rng.uniform(0.1, 0.8),
                           "down": rng.uniform(0.1, 0.8),
                           "colour": css((rng.randint(200, 255),) * 3)}
        elif what == "edge":
            cut = {"at": rng.randint(2, len(number) - 1),
                   "how": rng.choice(["through", "after", "bottom"])}
        name = f"{category}-{index:03d}"
        png = self.job(name, scene, scale, w, h)
        self.pending.append({"id": name, "category": category, "face": face, "scale": scale,
                             "ref": ref, "px": px, "size": (w, h), "captures": [png],
                             "scenes": [name], "expect": expect, "background": bg,
                             "text": template.replace("{n}", number), "rng": rng, "cut": cut,
                             "kind": kind, "negative": what,
                             # The number's digits, whole on screen where the region cuts them.
                             "drawn": number[1:] if cut else None})

    def multi(self, category, index, what):
        rng = self.rng(category, index)
        face, ref, scale, px, w, h = self.common(rng)
        bg = BACKGROUNDS[index % 4]
        kind = rng.choice(["panel", "tooltip", "hud", "list", "button", "titlebar"])
        number = random_digits(rng, digit_count(rng))
        changed = number
        while changed == number:
            changed = random_digits(rng, len(number))
        template = self.template(rng)
        count = rng.randint(2, 4)
        state = rng.getstate()
        captures, scenes = [], []
        for n in range(count):
            rng.setstate(state)  # the same scene each time
            shown = changed if what == "changed" and n == count - 1 else number
            scene = self.scene(rng, face, kind, number_line(template, "#" + shown), bg, w, h,
                               scale, px, clutter=rng.randint(3, 8))
            name = f"{category}-{index:03d}-{n}"
            if what == "identical" and n > 0:
                captures.append(captures[0])
                continue
            if what == "jitter" and n > 0:
                dx, dy = random.Random(f"{name}:shift").choice(
                    [(1, 0), (0, 1), (-1, 0), (0, -1), (1, 1)])
                scene.shift = (dx / scale, dy / scale)  # one device pixel
            captures.append(self.job(name, scene, scale, w, h))
            scenes.append(name)
        rng.seed(f"browser:{category}:{index}:point")
        expect = {"code": 7} if what == "changed" else {"digits": number}
        self.pending.append({"id": f"{category}-{index:03d}", "category": category, "face": face,
                             "scale": scale, "ref": ref, "px": px, "size": (w, h),
                             "captures": captures, "scenes": scenes, "expect": expect,
                             "background": bg, "text": template.replace("{n}", "#" + number),
                             "rng": rng, "kind": kind, "multi": what,
                             "changed": "#" + changed if what == "changed" else None})

    # ---- after rendering ----------------------------------------------------------------------

    def finish(self, results):
        cases, dropped = [], {}
        for p in self.pending:
            measured = [results.get(s, {"error": "not rendered"}) for s in p["scenes"]]
            first = measured[0]
            face = p["face"]
            if any("error" in m for m in measured):
                print(f"{p['id']}: dropped, the page failed: "
                      f"{[m.get('error') for m in measured if 'error' in m][0]}", file=sys.stderr)
                continue
            if not first.get("rendered"):
                dropped[face[0]] = dropped.get(face[0], 0) + 1
                continue
            case = self.case(p, first)
            if case is not None:
                cases.append(case)
        for face, count in dropped.items():
            print(f"face {face} did not load: {count} cases dropped", file=sys.stderr)
        return cases

    def case(self, p, m):
        s = p["scale"]
        rng = p["rng"]
        w, h = p["size"]
        dev = lambda v: v * s
        bx0, by0, bx1, by1 = (math.floor(dev(m["box"][0])), math.floor(dev(m["box"][1])),
                              math.ceil(dev(m["box"][2])), math.ceil(dev(m["box"][3])))
        ink_top, ink_bottom = dev(m["ink_top"]), dev(m["ink_bottom"])
        em = p["px"] * s
        if bx0 < 0 or by0 < 0 or bx1 > w or by1 > h:
            print(f"{p['id']}: dropped, the number lies outside the capture", file=sys.stderr)
            return None
        # The point: on the number (on its ink rows), or beside it as a host might give it.
        where = rng.random()
        if where < 0.65:
            px_ = rng.uniform(bx0, bx1 - 1)
            py_ = rng.uniform(ink_top + 0.15 * (ink_bottom - ink_top),
                              ink_bottom - 0.15 * (ink_bottom - ink_top))
            place = "on"
        elif where < 0.8:
            px_ = rng.uniform(bx0 - 0.5 * em, bx0 - 1)
            py_ = rng.uniform(ink_top, ink_bottom)
            place = "left"
        elif where < 0.92:
            px_ = rng.uniform(bx1, bx1 + 0.5 * em)
            py_ = rng.uniform(ink_top, ink_bottom)
            place = "right"
        else:
            px_ = rng.uniform(bx0, bx1 - 1)
            py_ = rng.choice([rng.uniform(by0, ink_top), rng.uniform(ink_bottom, by1)])
            place = "above or below"
        point = [int(min(max(px_, 0), w - 1)), int(min(max(py_, 0), h - 1))]
        # The region: the whole capture, the element the number belongs to, or a box around it.
        cx0, cy0, cx1, cy1 = [dev(v) for v in m["container"]]
        r = rng.random()
        if r < 0.3:
            region = [0, 0, w, h]
            region_kind = "capture"
        elif r < 0.65:
            grow = rng.randint(0, 4)
            x0, y0 = max(0, math.floor(cx0) - grow), max(0, math.floor(cy0) - grow)
            x1, y1 = min(w, math.ceil(cx1) + grow), min(h, math.ceil(cy1) + grow)
            region = [x0, y0, x1 - x0, y1 - y0]
            region_kind = "element"
        else:
            x0 = max(0, int(bx0 - rng.uniform(1.5, 8) * em))
            x1 = min(w, int(bx1 + rng.uniform(1.5, 8) * em))
            y0 = max(0, int(by0 - rng.uniform(0.5, 2) * em))
            y1 = min(h, int(by1 + rng.uniform(0.5, 2) * em))
            region = [x0, y0, x1 - x0, y1 - y0]
            region_kind = "around"
        cut = p.get("cut")
        if cut:
            k = cut["at"]
            chars = [[dev(v) for v in c] for c in m["chars"]]
            x0 = max(0, int(bx0 - rng.uniform(2, 8) * em))
            y0 = max(0, int(by0 - rng.uniform(0.5, 2) * em))
            y1 = min(h, int(by1 + rng.uniform(0.5, 2) * em))
            if cut["how"] == "through":
                edge = int((chars[k][0] + chars[k][2]) / 2)
            elif cut["how"] == "after":
                edge = int(chars[k - 1][2]) + rng.randint(0, 1)
            else:
                edge = min(w, int(bx1 + 2 * em))
                y1 = int(ink_top + (ink_bottom - ink_top) * rng.uniform(0.55, 0.8))
            region = [x0, y0, edge - x0, y1 - y0]
            point = [min(point[0], edge - 1), min(point[1], y1 - 1)]
            region_kind = f"cut {cut['how']} glyph {k}"
        face = p["face"]
        note = (f"{face[0]} {p['px']}px x{s:.3g} '{p['text']}' in a {p['kind']} on "
                f"{p['background']}, point {place}, region {region_kind}")
        if p.get("multi"):
            note += f", {len(p['captures'])} captures {p['multi']}"
            if p.get("changed"):
                note += f" (last shows '{p['changed']}')"
        if p.get("cover"):
            note += ", covered"
        case = {"id": p["id"], "category": p["category"], "captures": p["captures"],
                "point": point, "region": region, "reference_height": p["ref"],
                "text_px": int(round(em)), "expect": p["expect"], "note": note,
                "face": face[0], "family": face[1], "held_out": face[1] in HELD_OUT,
                "background": p["background"], "face_one_ratio": round(m["one_ratio"], 3)}
        if not p.get("negative"):
            case["box"] = [bx0, by0, bx1, by1]
        if p.get("drawn"):
            case["drawn"] = p["drawn"]
        return case


def add_noise(out, cases):
    """Later captures of a jittered case carry their own slight noise, as a live screen does."""
    for case in cases:
        if not case["category"].endswith("jitter"):
            continue
        for n, file in enumerate(case["captures"][1:], 1):
            nrng = np.random.default_rng(list(f"{case['id']}:{n}".encode()))
            path = out / file
            image = np.asarray(Image.open(path).convert("RGB")).astype(np.float32)
            image += nrng.normal(0, 2, image.shape)
            Image.fromarray(np.uint8(np.clip(image, 0, 255))).save(path)


CATEGORIES = [  # name, how many in the full set, what makes it
    ("panel", 80, ("positive", "panel")),
    ("tooltip", 70, ("positive", "tooltip")),
    ("hud", 70, ("positive", "hud")),
    ("list", 70, ("positive", "list")),
    ("button", 60, ("positive", "button")),
    ("titlebar", 60, ("positive", "titlebar")),
    ("multi-identical", 24, ("multi", "identical")),
    ("multi-jitter", 24, ("multi", "jitter")),
    ("multi-changed", 24, ("multi", "changed")),
    ("neg-none", 30, ("negative", "none")),
    ("neg-seven", 30, ("negative", "seven")),
    ("neg-edge", 30, ("negative", "edge")),
    ("neg-dark", 24, ("negative", "dark")),
    ("neg-covered", 30, ("negative", "covered")),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path, nargs="?")
    parser.add_argument("--node-modules", type=Path, help="the folder holding playwright-core")
    parser.add_argument("--packages", action="store_true",
                        help="print the Debian packages of the faces and stop")
    parser.add_argument("--slice", action="store_true",
                        help="a few dozen small cases for the regression test")
    args = parser.parse_args()
    if args.packages:
        print(" ".join(PACKAGES))
        return
    if args.out is None or args.node_modules is None:
        parser.error("OUT_DIR and --node-modules are needed")
    missing = [f[2] for f in FACES if not (FONT_ROOT / f[2]).exists()]
    if missing:
        sys.exit("missing font files (install %s): %s" % (" ".join(PACKAGES), ", ".join(missing)))
    b = Builder(args.out, args.slice)
    for name, full, (maker, what) in CATEGORIES:
        count = max(3, full // 16) if args.slice else full
        for i in range(count):
            getattr(b, maker)(name, i, what)
    jobs = args.out / "jobs.json"
    jobs.write_text(json.dumps(b.jobs))
    render = Path(__file__).resolve().parent / "browser" / "render.mjs"
    subprocess.run(["node", str(render), str(args.node_modules), str(jobs),
                    str(args.out / "measured.json")], check=True)
    measured = json.loads((args.out / "measured.json").read_text())
    cases = b.finish(measured["scenes"])
    add_noise(args.out, cases)
    with open(args.out / "cases.jsonl", "w") as f:
        for case in cases:
            f.write(json.dumps(case) + "\n")
    families = {c["family"] for c in cases}
    print(f"{len(cases)} cases in {len(families)} families in {args.out} "
          f"(Chromium {measured['chromium']})", file=sys.stderr)


if __name__ == "__main__":
    main()
