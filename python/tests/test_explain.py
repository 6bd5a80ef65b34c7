"""explain: the tool's trace from Python, the same for files, pixels and PIL images."""

import json
import subprocess
from pathlib import Path

import pytest

import quorvel_ocr
from quorvel_ocr import ArgumentError, Capture

from conftest import DATA, decode_png

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def tool():
    try:
        return quorvel_ocr.tool_path()
    except FileNotFoundError as error:
        pytest.skip(f"no command-line tool: {error}")


def tool_trace(*arguments):
    run = subprocess.run([tool(), "explain", *map(str, arguments), "--json"], capture_output=True,
                         text=True, check=True)
    return json.loads(run.stdout)


# Every example and fixture capture, at the points their tests read them.
CASES = [(EXAMPLES / "capture.png", (120, 40)), (EXAMPLES / "refused.png", (120, 40)),
         (EXAMPLES / "panel.png", (64, 38))] + [
    (path, (30, 30)) for path in sorted(DATA.glob("*.png"))]


@pytest.mark.parametrize("path, point", CASES, ids=[path.name for path, _ in CASES])
def test_explain_says_what_the_tool_says_for_files_and_pixels(path, point):
    want = tool_trace(path, "--point", f"{point[0]},{point[1]}")
    width, height, bgra = decode_png(path)
    for capture in (path, str(path), Capture(width, height, bgra)):
        explanation = quorvel_ocr.explain(capture, point=point)
        assert explanation.decided == want["decided"], capture
        assert explanation.advice == want["advice"], capture
        assert explanation.outcome == want["outcome"]
        # The answer is the library's own.
        assert explanation.reading == quorvel_ocr.read(Capture(width, height, bgra), point=point)


def test_the_advised_region_and_reference_height_go_to_the_tool():
    panel = EXAMPLES / "panel.png"
    advised = quorvel_ocr.explain(panel, point=(64, 38)).advice[0]
    assert advised["parameter"] == "region"
    explanation = quorvel_ocr.explain(panel, point=(64, 38), region=tuple(advised["value"]))
    assert explanation.reading.digits == "48203" and explanation.decided["rule"] == "read"
    assert explanation.trace["region"] == advised["value"]
    wide = EXAMPLES / "wide-strokes.png"
    if wide.exists():
        want = tool_trace(wide, "--point", "120,40", "--reference-height", "1440")
        got = quorvel_ocr.explain(wide, point=(120, 40), reference_height=1440)
        assert (got.decided, got.advice) == (want["decided"], want["advice"])


def test_several_captures_that_disagree_name_the_one_that_differs():
    explanation = quorvel_ocr.explain([EXAMPLES / "capture.png", EXAMPLES / "refused.png"],
                                      point=(120, 40))
    assert explanation.reading.error == "captures disagree"
    assert explanation.decided["rule"] == "captures_disagree"
    assert "refused.png" in explanation.reason


def test_the_picture_is_a_png_shown_by_notebooks():
    explanation = quorvel_ocr.explain(EXAMPLES / "refused.png", point=(120, 40))
    assert explanation.png.startswith(b"\x89PNG\r\n\x1a\n")
    assert explanation._repr_png_() == explanation.png
    image = pytest.importorskip("PIL.Image")
    import io

    with image.open(io.BytesIO(explanation.png)) as picture:
        assert picture.width > 320 and picture.height > 120  # the capture enlarged, and the list


def test_pixels_as_numpy_and_pil_explain_as_their_file():
    numpy = pytest.importorskip("numpy")
    image = pytest.importorskip("PIL.Image")
    path = EXAMPLES / "refused.png"
    want = quorvel_ocr.explain(path, point=(120, 40))
    width, height, bgra = decode_png(path)
    array = numpy.frombuffer(bgra, numpy.uint8).reshape(height, width, 4)
    padded = Capture(width, height, b"".join(
        bgra[y * width * 4:(y + 1) * width * 4] + b"\0" * 12 for y in range(height)), width * 4 + 12)
    for capture in (array, image.open(path), padded):
        got = quorvel_ocr.explain(capture, point=(120, 40))
        assert (got.decided, got.advice, got.reading) == (want.decided, want.advice, want.reading)


@pytest.mark.parametrize(
    "captures, kwargs, error, message",
    [
        ("nowhere.png", {"point": (1, 1)}, ArgumentError, "captures[0]: nowhere.png: no such file"),
        ([], {"point": (1, 1)}, ArgumentError, "captures holds 0"),
        ([EXAMPLES / "capture.png"] * 9, {"point": (1, 1)}, ArgumentError, "captures holds 9"),
        (EXAMPLES / "capture.png", {"point": (1,)}, TypeError, "point must be 2 integers"),
        (EXAMPLES / "capture.png", {"point": (1, 1), "reference_height": -1}, ArgumentError,
         "reference_height is -1"),
        (b"\0" * 16, {"point": (1, 1)}, TypeError, "bytes without a size"),
        (DATA / "too-small.png", {"point": (1, 1), "region": (0, 0, 1)}, TypeError,
         "region must be 4 integers"),
    ],
)
def test_bad_arguments_are_named(captures, kwargs, error, message):
    with pytest.raises(error, match=message.replace("[", r"\[").replace("]", r"\]")):
        quorvel_ocr.explain(captures, **kwargs)


def test_a_file_the_tool_cannot_read_is_named(tmp_path):
    tool()
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG not really")
    with pytest.raises(ArgumentError, match="broken.png: cannot read the image"):
        quorvel_ocr.explain(broken, point=(1, 1))
