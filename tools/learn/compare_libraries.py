#!/usr/bin/python3
"""Reads every case of the given JSON-lines files (evaluation sets, labels) with two builds of
the library, loaded as a host loads them, and compares each call's return code and all 48 bytes
of its answer.

    compare_libraries.py LIBRARY_A LIBRARY_B CASES.jsonl... [--differ-from LIBRARY]

Exits 1 naming the first cases that differ. With --differ-from, also counts the cases that
LIBRARY_A answers otherwise than LIBRARY (the untuned library), to show that the table changed
what is read.
"""

import argparse
import ctypes
import json
import sys
from pathlib import Path

from PIL import Image


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(str(Path(path).resolve()))
        self.lib.quorvel_ocr_read.restype = ctypes.c_int32

    def read(self, pixels, width, height, case):
        count = len(pixels)
        captures = (ctypes.POINTER(ctypes.c_uint8) * count)(
            *[ctypes.cast(p, ctypes.POINTER(ctypes.c_uint8)) for p in pixels])
        region = case.get("region") or [0, 0, width, height]
        answer = (ctypes.c_uint8 * 48)()
        code = self.lib.quorvel_ocr_read(captures, count, width, height, width * 4,
                                         case.get("reference_height", 0), *region,
                                         *case["point"], answer)
        return code, bytes(answer)


def cases_of(path):
    for line in Path(path).read_text().splitlines():
        if line.strip():
            case = json.loads(line)
            case["captures"] = [str(Path(path).parent / c) for c in case["captures"]]
            yield case


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("cases", nargs="+")
    parser.add_argument("--differ-from")
    args = parser.parse_args()
    a, b = Library(args.a), Library(args.b)
    untuned = Library(args.differ_from) if args.differ_from else None
    total, differing, changed = 0, [], 0
    for path in args.cases:
        for case in cases_of(path):
            images = [Image.open(c).convert("RGBA") for c in case["captures"]]
            width, height = images[0].size
            # BGRA, as the library reads it.
            pixels = [ctypes.create_string_buffer(
                image.tobytes("raw", "BGRA"), width * height * 4) for image in images]
            first = a.read(pixels, width, height, case)
            if first != b.read(pixels, width, height, case):
                differing.append(f"{path}: {case.get('id', case['captures'][0])}")
            if untuned and first != untuned.read(pixels, width, height, case):
                changed += 1
            total += 1
    print(f"{total} cases: {total - len(differing)} answered alike by both libraries"
          + (f"; {changed} answered otherwise than by {args.differ_from}" if untuned else ""))
    for case in differing[:20]:
        print(f"differs: {case}")
    sys.exit(1 if differing or total == 0 else 0)


if __name__ == "__main__":
    main()
