#!/usr/bin/python3
"""Generates the Windows text set: numbers drawn by the Windows text API (GDI) under Wine, as a
Windows desktop program draws its UI, each number in three smoothing modes.

    make_gdi_corpus.py OUT_DIR --renderer GDI_RENDER_EXE [--prefix WINEPREFIX] [--wine WINE]
                       [--slice]

Every scene is drawn three times, with the same text, face, size, colours and layout, by
eval/gdi/render.cpp (cross-built with MinGW-w64) with CreateFont's lfQuality
NONANTIALIASED_QUALITY (smoothing "none": binary glyphs hinted to whole pixels),
ANTIALIASED_QUALITY ("grayscale") and CLEARTYPE_QUALITY ("cleartype": sub-pixel), so that the
modes compare on the same numbers. Light text on dark flat or gradient backgrounds, in faces with
the metrics of the Windows UI faces loaded from their Debian font files with AddFontResourceEx;
the whole capture is the region, the point lies on the number, the reference height is 1080.

Writes OUT_DIR/cases.jsonl in the evaluation's format (eval/cases.cpp) and OUT_DIR/img/*.png.
Each case records `smoothing` (none, grayscale, cleartype) and `hash_px`, the ink height of the
number's first glyph (its '#') in pixels: the rows GDI covers at least half. The Wine prefix
(default build/wine-gdi) is created on first use, with the font smoothing settings below.
Deterministic: every scene has its own fixed seed.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
WINE = "/usr/lib/wine/wine64"
MODES = ["none", "grayscale", "cleartype"]
REFERENCE_HEIGHT = 1080

# The faces: Debian package, font file, GDI face name, weight, family, held out. Faces with the
# metrics of the Windows UI faces: Liberation Sans for Arial, DejaVu Sans close to Verdana, Wine's
# own Tahoma, Carlito for Calibri (derived from Lato, a held-out family), Liberation Serif for
# Times New Roman. Tahoma is regular only: the outlines of fonts-wine's tahomabd.ttf are as thin
# as the regular's (only some of its embedded bitmaps are bold).
FACES = [
    ("fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
     "Liberation Sans", 400, "Liberation Sans", False),
    ("fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
     "Liberation Sans", 700, "Liberation Sans", False),
    ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "DejaVu Sans", 400, "DejaVu Sans", False),
    ("fonts-dejavu-core", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
     "DejaVu Sans", 700, "DejaVu Sans", False),
    ("fonts-wine", "/usr/share/wine/fonts/tahoma.ttf", "Tahoma", 400, "Tahoma", False),
    ("fonts-crosextra-carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf",
     "Carlito", 400, "Carlito", True),
    ("fonts-crosextra-carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf",
     "Carlito", 700, "Carlito", True),
    ("fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
     "Liberation Serif", 400, "Liberation Serif", False),
    ("fonts-liberation", "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
     "Liberation Serif", 700, "Liberation Serif", False),
]
FAMILIES = sorted({f[4] for f in FACES})
# The character height (em, lfHeight = -em) in pixels: Windows UI text at 96 dpi is 12 px (9 pt)
# to 16 px; headings and large labels up to 24 px. Half the scenes are 12-16 px.
EMS = [12, 13, 14, 15, 16, 17, 18, 20, 22, 24]
SIZES = [(480, 270), (560, 315), (640, 360), (800, 450)]
WORDS = ["Lobby", "Queue", "Ticket", "Order", "Room", "Match", "Player", "Build", "Issue", "Slot",
         "Channel", "Server", "Party", "Guild", "Rank", "Invoice", "Case", "Task", "Table", "Seat",
         "Job", "Zone", "Item", "Group", "Session", "Race", "Level", "Batch", "Account", "Track"]
TWO_WORDS = ["Queue position", "Order number", "Current room", "Your seat", "Build number",
             "Next match", "Player rank", "Open ticket", "Active session", "Last invoice"]
OTHER_LINES = ["Status: Ready", "Players online: 12", "Ping 48 ms", "Connected", "Settings",
               "Region EU-West", "Waiting for players", "Mode: Ranked", "Version 2.4.1",
               "Map: Harbor", "Press Enter to join", "Friends 3/20", "Last update 10:42",
               "Auto-refresh", "Team Blue", "Score 1250", "Round 3 of 5", "Loading assets",
               "Help", "Sign out", "Volume 80%", "Server time 18:05", "Latency: good"]

# The Wine prefix's font smoothing settings (HKCU\Control Panel\Desktop), as on a Windows
# machine with ClearType on: smoothing on, ClearType, RGB stripes, contrast 1400 (Windows' and
# Wine's default, which Wine also uses for 0). They change no pixel of a text whose lfQuality asks
# for a mode; programs asking for DEFAULT_QUALITY would get ClearType.
DESKTOP_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"FontSmoothing"="2"
"FontSmoothingType"=dword:00000002
"FontSmoothingOrientation"=dword:00000001
"FontSmoothingGamma"=dword:00000578
"""
# What makes CLEARTYPE_QUALITY draw ClearType under Wine at all: Wine takes the sub-pixel order
# of every face from fontconfig's rgba, ahead of the registry, and Debian's fontconfig has none,
# so Wine draws ClearType requests in grayscale. FONTCONFIG_FILE points Wine at a configuration
# that includes the system's and sets rgba to rgb.
FONTCONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<!-- Written by eval/make_gdi_corpus.py: the system's configuration with sub-pixel order rgb, which
     Wine takes as the ClearType orientation of every face. -->
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern"><edit name="rgba" mode="assign"><const>rgb</const></edit></match>
  <match target="font"><edit name="rgba" mode="assign"><const>rgb</const></edit></match>
</fontconfig>
"""


def packages():
    return sorted({f[0] for f in FACES})


def light_colour(rng):
    """A text colour whose brightest channel is high: white, grey, or a light tint."""
    kind = rng.random()
    if kind < 0.5:
        v = rng.randint(215, 255)
        return (v, v, v)
    if kind < 0.75:
        v = rng.randint(175, 215)
        return (v, v, v)
    hues = [(255, 220, 120), (140, 220, 255), (160, 255, 170), (255, 190, 150), (230, 200, 255)]
    r, g, b = rng.choice(hues)
    f = rng.uniform(0.85, 1.0)
    return (int(r * f), int(g * f), int(b * f))


def dark_colour(rng, low=8, high=60):
    v = rng.randint(low, high)
    return tuple(max(0, min(255, v + rng.randint(-8, 8))) for _ in range(3))


def random_digits(rng, count):
    first = str(rng.randint(1, 9)) if count > 1 else str(rng.randint(0, 9))
    return first + "".join(str(rng.randint(0, 9)) for _ in range(count - 1))


def wine_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Scene:
    """One capture's content, drawn the same in every mode."""

    def __init__(self, index, kind, slice_, ui=None):
        self.index, self.kind = index, kind
        # A UI's scenes: one face, its sizes, seeds of their own.
        rng = random.Random(f"gdi:{kind}:{index}" if ui is None else
                            f"gdi-ui:{ui.face}:{ui.mode}:{index}")
        self.rng = rng
        self.w, self.h = rng.choice(SIZES[:2] if slice_ else SIZES)
        self.face = rng.choice(FACES) if ui is None else \
            next(f for f in FACES if Path(f[1]).stem == ui.face)
        self.em = rng.choice(EMS if ui is None else ui.ems)
        self.background = "flat" if rng.random() < 0.5 else "gradient"
        if self.background == "flat":
            c = dark_colour(rng)
            self.bg = ("flat",) + c + c
        else:
            a, b = dark_colour(rng, 5, 35), dark_colour(rng, 35, 90)
            if rng.random() < 0.5:
                a, b = b, a
            self.bg = (rng.choice(["vertical", "horizontal"]),) + a + b
        self.colour = light_colour(rng)
        if kind == "number":
            self.digits = random_digits(rng, rng.choice([1, 2, 2, 3, 3, 4, 4, 5, 6]))
            self.number = "#" + self.digits
        elif kind == "neg-seven":
            self.digits = random_digits(rng, rng.choice([7, 8]))
            self.number = "#" + self.digits
        else:  # neg-none: a number without its '#'
            self.digits = random_digits(rng, rng.choice([2, 3, 4, 5]))
            self.number = self.digits
        r = rng.random()
        if kind == "neg-none":
            self.prefix = rng.choice(["No. ", "ID ", "Lobby ", "Room ", "Order ", "Ticket "])
        elif r < 0.1:
            self.prefix = ""
        elif r < 0.3:
            self.prefix = rng.choice(TWO_WORDS) + " "
        else:
            self.prefix = rng.choice(WORDS) + " "
        # Where the text goes: its width estimated generously (0.75 em a character), a margin of
        # an em all round, so that the number never meets the capture's edge.
        em = self.em
        width = int(0.75 * em * len(self.prefix + self.number)) + 2
        self.x = rng.randint(em, max(em, self.w - em - width))
        self.baseline = rng.randint(2 * em, self.h - em)
        # Other UI text in the same face, on rows clear of the number's.
        self.others = []
        for _ in range(rng.randint(2, 4)):
            for _ in range(20):
                baseline = rng.randint(em + 2, self.h - 4)
                if abs(baseline - self.baseline) >= 2 * em:
                    break
            else:
                continue
            if any(abs(baseline - b) < 1.4 * em for _, b, _, _ in self.others):
                continue
            text = rng.choice(OTHER_LINES)
            x = rng.randint(4, max(4, self.w - int(0.6 * em * len(text)) - 4))
            shade = rng.randint(130, 230)
            self.others.append((x, baseline, text, (shade, shade, shade)))

    def jobs(self, mode, out):
        family, weight = self.face[2], self.face[3]
        lines = [["capture", wine_path(out), self.w, self.h, mode, *self.bg]]
        for x, baseline, text, colour in self.others:
            lines.append(["text", family, weight, self.em, *colour, x, baseline, text, ""])
        lines.append(["text", family, weight, self.em, *self.colour, self.x, self.baseline,
                      self.prefix, self.number])
        lines.append(["end"])
        return ["\t".join(str(v) for v in line) for line in lines]


def wine_env(prefix, fontconfig):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", FONTCONFIG_FILE=str(fontconfig))
    return env


def wineserver(wine):
    return str(Path(wine).with_name("wineserver"))


def ensure_prefix(prefix, wine):
    """Creates the Wine prefix with the font smoothing settings unless it exists with them."""
    prefix = Path(prefix)
    fontconfig = prefix / "fontconfig.conf"
    marker = prefix / "quorvel-settings"
    settings = json.dumps({"desktop": DESKTOP_REG, "fontconfig": FONTCONFIG})
    if marker.exists() and marker.read_text() == settings and fontconfig.exists():
        return fontconfig
    if prefix.exists():
        subprocess.run([wineserver(wine), "-k"], env=wine_env(prefix, fontconfig),
                       stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(prefix)
    prefix.mkdir(parents=True)
    fontconfig.write_text(FONTCONFIG)
    desktop = prefix / "desktop.reg"
    desktop.write_text(DESKTOP_REG)
    env = wine_env(prefix, fontconfig)
    started = time.time()
    for command in (["wineboot", "--init"], ["regedit", "/S", wine_path(desktop)]):
        subprocess.run([wine, *command], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=300)
    marker.write_text(settings)
    print(f"Wine prefix {prefix} created in {time.time() - started:.0f} s", file=sys.stderr)
    return fontconfig


def build(out, renderer, prefix, wine, small, ui=None):
    out = Path(out)
    (out / "img").mkdir(parents=True, exist_ok=True)
    counts = {"number": 12, "neg-none": 3, "neg-seven": 3} if small else \
        {"number": 300, "neg-none": 20, "neg-seven": 20}
    modes = MODES
    if ui is not None:
        counts, modes = {"number": ui.count}, [ui.mode]
    scenes = [Scene(i, kind, small, ui) for kind, n in counts.items() for i in range(n)]

    fontconfig = ensure_prefix(prefix, wine)
    env = wine_env(prefix, fontconfig)
    # A wineserver started without this fontconfig would keep its font cache (and Wine's
    # ClearType choice) for the processes that follow.
    subprocess.run([wineserver(wine), "-k"], env=env, stderr=subprocess.DEVNULL, check=False)

    raw = out / "raw"
    raw.mkdir(exist_ok=True)
    jobs = [f"font\t{wine_path(path)}" for path in sorted({f[1] for f in FACES})]
    cases = {}
    for scene in scenes:
        for mode in modes:
            name = f"{scene.kind}-{scene.index:03d}-{mode}"
            jobs += scene.jobs(mode, raw / f"{name}.bgra")
            cases[wine_path(raw / f"{name}.bgra")] = (name, scene, mode)
    job_file = out / "jobs.txt"
    job_file.write_text("\n".join(jobs) + "\n")

    started = time.time()
    process = subprocess.Popen([wine, str(renderer), wine_path(job_file)], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    manifest = []
    boxes = {}
    smoothing = None
    for line in process.stdout:
        fields = line.rstrip("\r\n").split("\t")
        if fields[0] == "smoothing":
            smoothing = fields[1:]
        elif fields[0] == "number":
            boxes[fields[1]] = fields[2:]
        elif fields[0] == "done":
            name, scene, mode = cases[fields[1]]
            manifest.append(finish(out, raw, name, scene, mode, boxes.pop(fields[1])))
    if process.wait() != 0:
        raise RuntimeError(f"gdi_render failed with status {process.returncode}")
    if smoothing != ["1", "2", "1", "1400"]:
        raise RuntimeError(f"Wine's font smoothing settings are {smoothing}, not 1 2 1 1400")
    if len(manifest) != len(cases):
        raise RuntimeError(f"{len(manifest)} captures of {len(cases)}")
    shutil.rmtree(raw)
    job_file.unlink()
    with open(out / "cases.jsonl", "w") as f:
        for case in manifest:
            f.write(json.dumps({k: v for k, v in case.items() if not k.startswith("_")}) + "\n")
    print(f"{len(manifest)} cases ({len(scenes)} scenes x {len(modes)} modes) drawn in "
          f"{time.time() - started:.0f} s", file=sys.stderr)
    return len(manifest)


def finish(out, raw, name, scene, mode, box):
    path = raw / f"{name}.bgra"
    bgra = np.fromfile(path, np.uint8).reshape(scene.h, scene.w, 4)
    path.unlink()
    rgb = np.ascontiguousarray(bgra[:, :, 2::-1])
    file = f"img/{name}.png"
    Image.fromarray(rgb).save(out / file, compress_level=6)
    x0, y0, x1, y1, fx0, fy0, fx1, fy1, hy0, hy1, partial, coloured = (int(v) for v in box[:12])
    face_name, weight = box[12], int(box[13])
    family, want = scene.face[2], scene.face[3]
    if face_name != family or (weight >= 600) != (want >= 600):
        raise RuntimeError(f"{name}: GDI chose {face_name} {weight} for {family} {want}")
    if x0 < 2 or y0 < 2 or x1 > scene.w - 2 or y1 > scene.h - 2:
        raise RuntimeError(f"{name}: the number's box {box[:4]} meets the capture's edge")
    rng = random.Random(f"gdi:point:{scene.kind}:{scene.index}")
    # The point on the number's ink: its middle rows, anywhere along it.
    point = [rng.randint(x0, x1 - 1), rng.randint(y0 + (y1 - y0) // 4, y1 - 1 - (y1 - y0) // 4)]
    if scene.kind == "number":
        expect = {"digits": scene.digits}
        category = "flat" if scene.background == "flat" else "gradient"
    elif scene.kind == "neg-seven":
        expect = {"code": 4}
        category = "neg-seven"
    else:
        expect = {"nothing": True}
        category = "neg-none"
    face_file = Path(scene.face[1]).stem
    case = {"id": name, "category": category, "captures": [file], "point": point,
            "region": [0, 0, scene.w, scene.h], "reference_height": REFERENCE_HEIGHT,
            "text_px": scene.em, "expect": expect,
            "note": f"{face_file} {scene.em}px {mode} on {scene.background}: "
                    f"'{scene.prefix}{scene.number}'",
            "box": [x0, y0, x1, y1], "face": face_file, "family": scene.face[4],
            "held_out": scene.face[5], "background": scene.background, "smoothing": mode,
            "hash_px": hy1 - hy0, "binary": partial == 0}
    # The mode must show in the pixels: binary glyphs without smoothing, coloured fringes with
    # ClearType only. Grayscale may be binary: a face's gasp table switches it off at small sizes
    # (Liberation up to 17 px, Tahoma up to 16), as on Windows.
    if mode == "none" and partial:
        raise RuntimeError(f"{name}: {partial} pixels of the number smoothed without smoothing")
    if mode == "cleartype" and not coloured:
        raise RuntimeError(f"{name}: ClearType without coloured fringes (is Wine's ClearType on?)")
    if mode != "cleartype" and coloured:
        raise RuntimeError(f"{name}: coloured fringes in {mode}")
    return case


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path, nargs="?")
    parser.add_argument("--renderer", type=Path, help="gdi_render.exe (eval/gdi)")
    parser.add_argument("--prefix", type=Path, default=ROOT / "build" / "wine-gdi",
                        help="the Wine prefix, created when missing (default build/wine-gdi)")
    parser.add_argument("--wine", default=WINE, help=f"the wine64 loader (default {WINE})")
    parser.add_argument("--slice", action="store_true",
                        help="a few dozen small cases for the regression test")
    parser.add_argument("--ui", nargs=2, metavar=("FACE", "MODE"),
                        help="the numbers of one UI instead: one face (its file's stem, e.g. "
                             "tahoma) drawn in one mode, at the sizes of --ems")
    parser.add_argument("--ems", default="12,13,14,15,16",
                        help="a UI's character heights in pixels (default 12,13,14,15,16)")
    parser.add_argument("--count", type=int, default=120, help="a UI's numbers (default 120)")
    parser.add_argument("--packages", action="store_true",
                        help="print the Debian packages of the faces and exit")
    args = parser.parse_args()
    if args.packages:
        print(" ".join(packages()))
        return
    if args.out is None or args.renderer is None:
        parser.error("OUT_DIR and --renderer are required")
    ui = None
    if args.ui:
        stems = [Path(f[1]).stem for f in FACES]
        if args.ui[0] not in stems or args.ui[1] not in MODES:
            parser.error(f"--ui takes a face of {stems} and a mode of {MODES}")
        ui = argparse.Namespace(face=args.ui[0], mode=args.ui[1], count=args.count,
                                ems=[int(v) for v in args.ems.split(",")])
    build(args.out, args.renderer, args.prefix, args.wine, args.slice, ui)


if __name__ == "__main__":
    main()
