"""The command-line tool's `read`, and its batch on a Dask cluster, in Python:

    python -m quorvel_ocr read CAPTURE... --point X,Y [--region X,Y,W,H] [--reference-height N] [--json]
    python -m quorvel_ocr batch MANIFEST --scheduler ADDRESS|local:N [-o OUT]
    python -m quorvel_ocr --version

`read` prints what `quorvel-ocr read` prints ("#48203 at 121,34 91x16", "no reading", "refused:
contested"; with --json the same JSON object, byte for byte) and exits as it does: 0 when the
reading ran, 3 when the library rejected the arguments or failed inside, 2 on bad input. The
captures are decoded with Pillow. `batch` writes the JSON Lines `quorvel-ocr batch` writes, read
on the cluster (see quorvel_ocr.batch), and exits as it does."""

import argparse
import json
import os
import re
import sys
from typing import Callable, List, Optional, Sequence

from . import (ERROR_NAMES, ArgumentError, LibraryNotFoundError, _Answer, __version__, _call,
               _captures, load_capture, load_library)

_INTEGER = r"-?[0-9]+"


def _numbers(count: int) -> Callable[[str], List[int]]:
    pattern = re.compile(",".join([_INTEGER] * count))

    def parse(text: str) -> List[int]:
        values = [int(v) for v in text.split(",")] if pattern.fullmatch(text) else []
        if len(values) != count or not all(-2**31 <= v < 2**31 for v in values):
            raise argparse.ArgumentTypeError(f'"{text}" is not {count} comma-separated integers')
        return values

    return parse


def _int32(text: str) -> int:
    return _numbers(1)(text)[0]


def _failure_name(code: int) -> str:
    return ERROR_NAMES.get(code, "unknown failure")


def _digits(answer: _Answer) -> str:
    return "".join(chr(answer.digits[i] & 0xFF) for i in range(min(answer.digit_count, 6)))


def describe(code: int, answer: _Answer) -> str:
    """The tool's one-line outcome."""
    if code == -1:
        return "error: the library rejected the arguments"
    if code == -2:
        return "error: an internal failure ended the reading"
    if answer.status == 1:
        return (f"#{_digits(answer)} at {answer.box_x},{answer.box_y} "
                f"{answer.box_width}x{answer.box_height}")
    if answer.status == 2:
        return f"refused: {_failure_name(answer.error_code)}"
    return "no reading"


def to_json(captures: Sequence[str], point: Sequence[int], code: int, answer: _Answer) -> str:
    """The tool's JSON object: the request, every field of the answer and the outcome."""
    fields = {
        "captures": list(captures),
        "point": point,
        "return_code": code,
        "status": answer.status,
        "error_code": answer.error_code,
        "error": _failure_name(answer.error_code) if answer.status == 2 else None,
        "box_x": answer.box_x,
        "box_y": answer.box_y,
        "box_width": answer.box_width,
        "box_height": answer.box_height,
        "digit_count": answer.digit_count,
        "digits": _digits(answer),
        "outcome": describe(code, answer),
    }
    return json.dumps(fields, ensure_ascii=False, separators=(",", ":"))


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m quorvel_ocr",
        description='Reads the printed number "#" + 1 to 6 digits nearest a point of screen '
                    "captures.")
    # The tool's words: quorvel-ocr --version prints the same line.
    parser.add_argument("--version", action="version", version=f"quorvel-ocr {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    read = commands.add_parser(
        "read", help="read the number nearest a point of one to eight captures",
        description="Reads the number nearest a point of one to eight captures of the same size.")
    read.add_argument("captures", nargs="+", metavar="CAPTURE",
                      help="capture files (PNG, BMP, JPEG, ...) of the same size")
    read.add_argument("--point", required=True, type=_numbers(2), metavar="X,Y",
                      help="the point of interest")
    read.add_argument("--region", type=_numbers(4), metavar="X,Y,W,H",
                      help="the region of interest (default: all)")
    read.add_argument("--reference-height", type=_int32, default=0, metavar="N",
                      help="reference height for the stroke width (default: the capture height)")
    read.add_argument("--json", action="store_true",
                      help="print one JSON object with every answer field")
    batch = commands.add_parser(
        "batch", help="read a manifest on a Dask cluster, JSON Lines out",
        description="Reads a manifest (JSON Lines: captures, point, region, reference_height) on "
                    "a Dask cluster and writes the JSON Lines quorvel-ocr batch writes.")
    batch.add_argument("manifest", metavar="MANIFEST", help="the manifest; its paths are "
                       "relative to its folder, and every worker must see them")
    batch.add_argument("--scheduler", required=True, metavar="ADDRESS|local:N",
                       help="the Dask scheduler's address (tcp://host:8786), or local:N for a "
                            "cluster of N worker processes on this machine")
    batch.add_argument("-o", "--output", metavar="OUT", help="write the JSON Lines here "
                       "(default: stdout)")
    return parser


def _joined(argv: List[str]) -> List[str]:
    """`--region -5,-5,100,100` as `--region=-5,-5,100,100`: argparse takes a value that starts
    with '-' and is not a plain number for an option, where the tool takes it as the value."""
    joined, at = [], 0
    while at < len(argv):
        if argv[at] in ("--point", "--region", "--reference-height") and at + 1 < len(argv):
            joined.append(f"{argv[at]}={argv[at + 1]}")
            at += 2
        else:
            joined.append(argv[at])
            at += 1
    return joined


def _batch(options: argparse.Namespace) -> int:
    from . import batch

    try:
        if options.output:
            with open(options.output, "w", encoding="utf-8", newline="\n") as output:
                return batch.run(options.manifest, options.scheduler, output)
        return batch.run(options.manifest, options.scheduler, sys.stdout)
    except (ImportError, OSError, ValueError, RuntimeError) as error:
        print(f"python -m quorvel_ocr: {error}", file=sys.stderr)
        return 2


def main(argv: Optional[Sequence[str]] = None) -> int:
    options = _parser().parse_args(_joined(sys.argv[1:] if argv is None else list(argv)))
    if options.command == "batch":
        return _batch(options)
    try:
        for path in options.captures:
            if not os.path.isfile(path):
                raise ArgumentError(f"{path}: no such file")
        if len(options.captures) > 8:
            raise ArgumentError("give one to eight captures")
        images = [load_capture(path, path) for path in options.captures]
        for path, image in zip(options.captures[1:], images[1:]):
            if (image.width, image.height) != (images[0].width, images[0].height):
                raise ArgumentError(f"{path} is {image.width}x{image.height}, but "
                                    f"{options.captures[0]} is {images[0].width}x{images[0].height}")
        buffers = _captures(images)
        # As the tool does, the region and the reference height go to the library unchecked: it
        # judges them, and a rejection is an answer (-1), not an error here.
        code, answer = _call(load_library(), buffers, options.point, options.region,
                             options.reference_height)
    except (ArgumentError, ImportError, LibraryNotFoundError, OSError) as error:
        print(f"python -m quorvel_ocr: {error}", file=sys.stderr)
        return 2
    if options.json:
        print(to_json(options.captures, options.point, code, answer))
    else:
        print(describe(code, answer))
    return 0 if code == 0 else 3


if __name__ == "__main__":
    sys.exit(main())
