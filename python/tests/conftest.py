"""Capture fixtures of the C tests (ocr-ffi/tests/data), decoded here with zlib alone."""

import struct
import zlib
from pathlib import Path

import pytest

from quorvel_ocr import Capture

DATA = Path(__file__).resolve().parents[2] / "ocr-ffi" / "tests" / "data"


def decode_png(path):
    """(width, height, BGRA bytes) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (path, depth, colour)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    row = width * channels
    raw = zlib.decompress(idat)
    pixels = bytearray()
    previous = bytearray(row)
    for y in range(height):
        kind, line = raw[y * (row + 1)], bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
        for i in range(row):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels += line
        previous = line
    bgra = bytearray(width * height * 4)
    for i in range(width * height):
        r, g, b = pixels[i * channels:i * channels + 3]
        bgra[i * 4:i * 4 + 4] = bytes((b, g, r, pixels[i * channels + 3] if channels == 4 else 255))
    return width, height, bytes(bgra)


@pytest.fixture
def fixture_capture():
    """fixture_capture(name, padding=0): a capture file as a Capture with padded rows."""

    def load(name, padding=0):
        width, height, bgra = decode_png(DATA / name)
        if not padding:
            return Capture(width, height, bgra)
        stride = width * 4 + padding
        rows = b"".join(bgra[y * width * 4:(y + 1) * width * 4] + b"\x7f" * padding for y in range(height))
        return Capture(width, height, rows, stride)

    return load
