"""Reads the printed number "#" + 1 to 6 digits nearest a point of screen captures.

    >>> import quorvel_ocr
    >>> result = quorvel_ocr.read([capture], point=(120, 40))
    >>> result.digits, result.box

A capture is a `Capture` (width, height, BGRA bytes, optional stride) or, when numpy is
installed, an array of shape (height, width, 4) and dtype uint8 in BGRA order.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

__all__ = [
    "Capture",
    "Reading",
    "ArgumentError",
    "InternalError",
    "LibraryNotFoundError",
    "read",
    "load_library",
    "library_path",
]

STATUS_NAMES = {0: "no reading", 1: "read", 2: "failed"}
ERROR_NAMES = {
    1: "too small",
    2: "contested",
    3: "inconsistent",
    4: "too long",
    5: "no digits",
    6: "at edge",
    7: "captures disagree",
}


class ArgumentError(ValueError):
    """The library rejected the arguments (return code -1)."""


class InternalError(RuntimeError):
    """An internal failure ended the reading (return code -2)."""


class _Answer(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_uint32),
        ("error_code", ctypes.c_uint32),
        ("box_x", ctypes.c_int32),
        ("box_y", ctypes.c_int32),
        ("box_width", ctypes.c_int32),
        ("box_height", ctypes.c_int32),
        ("digit_count", ctypes.c_uint32),
        ("digits", ctypes.c_uint16 * 6),
        ("reserved", ctypes.c_uint8 * 8),
    ]


@dataclass(frozen=True)
class Capture:
    """One BGRA capture: `data` holds at least (height - 1) * stride + width * 4 bytes."""

    width: int
    height: int
    data: bytes
    stride: Optional[int] = None


@dataclass(frozen=True)
class Reading:
    status: int  # 0 no reading, 1 digits read, 2 failure
    error: Optional[str]  # the failure's name when status is 2
    digits: str  # the digits read, "" unless status is 1
    box: Optional[Tuple[int, int, int, int]]  # x, y, width, height when status is 1

    @property
    def status_name(self) -> str:
        return STATUS_NAMES[self.status]


class LibraryNotFoundError(OSError):
    """No place the package looks in held a loadable quorvel_ocr_ffi library."""


if sys.platform == "win32":
    _FILE_NAMES = ["quorvel_ocr_ffi.dll"]
elif sys.platform == "darwin":
    _FILE_NAMES = ["libquorvel_ocr_ffi.dylib", "libquorvel_ocr_ffi.1.dylib"]
else:
    _FILE_NAMES = ["libquorvel_ocr_ffi.so", "libquorvel_ocr_ffi.so.1"]

_library = None
_library_path = None


def _places() -> List[Tuple[str, str]]:
    """(where, what to load) in the order they are tried."""
    explicit = os.environ.get("QUORVEL_OCR_LIBRARY")
    if explicit:
        # A library named explicitly is the only one tried: never a different one silently.
        return [("$QUORVEL_OCR_LIBRARY", explicit)]
    here = Path(__file__).resolve().parent
    places = [("beside the package", str(here / name)) for name in _FILE_NAMES]
    found = ctypes.util.find_library("quorvel_ocr_ffi")
    if found:
        places.append(("the system's library path (found)", found))
    places += [("the system's library path", name) for name in _FILE_NAMES if name != found]
    return places


def _load(path: str) -> ctypes.CDLL:
    library = ctypes.CDLL(path)
    library.quorvel_ocr_abi.restype = ctypes.c_int32
    library.quorvel_ocr_answer_size.restype = ctypes.c_int32
    abi, size = library.quorvel_ocr_abi(), library.quorvel_ocr_answer_size()
    if abi != 1 or size != ctypes.sizeof(_Answer):
        raise OSError(f"{path} has interface version {abi} and a {size}-byte answer; this binding "
                      f"needs version 1 and {ctypes.sizeof(_Answer)} bytes")
    library.quorvel_ocr_read.restype = ctypes.c_int32
    library.quorvel_ocr_read.argtypes = [ctypes.POINTER(ctypes.c_void_p)] + [ctypes.c_int32] * 11 + [
        ctypes.POINTER(_Answer)
    ]
    return library


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the shared library and checks its interface version and answer size.

    With `path`, that file. Otherwise, once per process: the file named by $QUORVEL_OCR_LIBRARY
    when it is set (and nothing else), else a copy beside this package, else the system's library
    path (PATH or the DLL search path on Windows, LD_LIBRARY_PATH and ldconfig's cache on Linux).
    Raises LibraryNotFoundError naming every place tried when none holds it."""
    global _library, _library_path
    if path is not None:
        return _load(path)
    if _library is not None:
        return _library
    tried = []
    for where, candidate in _places():
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append(f"{where}: {candidate}: no such file")
            continue
        try:
            library = _load(candidate)
        except OSError as error:
            tried.append(f"{where}: {candidate}: {error}")
            continue
        _library, _library_path = library, candidate
        return library
    hint = ("$QUORVEL_OCR_LIBRARY is set, so no other place was tried."
            if os.environ.get("QUORVEL_OCR_LIBRARY")
            else "Set QUORVEL_OCR_LIBRARY to the library's file, or put a copy beside the package.")
    raise LibraryNotFoundError("no usable quorvel_ocr_ffi library was found. Tried:" +
                               "".join("\n  " + line for line in tried) + "\n" + hint)


def library_path() -> str:
    """The file the package loaded the library from (loading it first if needed)."""
    load_library()
    return _library_path


def _as_buffer(capture) -> Tuple[int, int, int, object]:
    """(width, height, stride, an object exposing the bytes) of one capture."""
    if isinstance(capture, Capture):
        stride = capture.stride if capture.stride is not None else capture.width * 4
        return capture.width, capture.height, stride, capture.data
    shape = getattr(capture, "shape", None)
    if shape is not None and len(shape) == 3 and shape[2] == 4 and str(getattr(capture, "dtype", "")) == "uint8":
        strides = capture.strides
        if strides[2] != 1 or strides[1] != 4:
            import numpy  # the array came from numpy, so numpy is there

            capture = numpy.ascontiguousarray(capture)
            strides = capture.strides
        return shape[1], shape[0], strides[0], capture
    raise TypeError("a capture is a quorvel_ocr.Capture or a (height, width, 4) uint8 array")


def _address(buffer) -> Tuple[int, object]:
    """The address of a buffer's first byte, with an object that keeps it alive."""
    if hasattr(buffer, "ctypes") and hasattr(buffer, "__array_interface__"):
        return buffer.ctypes.data, buffer
    view = memoryview(buffer).cast("B")
    if view.readonly:
        copy = (ctypes.c_uint8 * len(view)).from_buffer_copy(view)
        return ctypes.addressof(copy), copy
    array = (ctypes.c_uint8 * len(view)).from_buffer(view)
    return ctypes.addressof(array), array


def read(
    captures: Sequence,
    point: Tuple[int, int],
    region: Optional[Tuple[int, int, int, int]] = None,
    reference_height: int = 0,
    library: Optional[ctypes.CDLL] = None,
) -> Reading:
    """Reads the number nearest `point` in one to eight captures of the same size.

    `region` (x, y, width, height) defaults to the whole capture. Raises ArgumentError when the
    library rejects the arguments and InternalError when an internal failure ends the reading."""
    library = library or load_library()
    if isinstance(captures, (Capture,)) or getattr(captures, "shape", None) is not None:
        captures = [captures]
    buffers = [_as_buffer(c) for c in captures]
    if not buffers:
        raise ArgumentError("at least one capture is needed")
    width, height, stride, _ = buffers[0]
    for w, h, s, _ in buffers[1:]:
        if (w, h, s) != (width, height, stride):
            raise ArgumentError("all captures must have the same width, height and stride")
    needed = (height - 1) * stride + width * 4 if height > 0 else 0
    keep_alive = []
    pointers = (ctypes.c_void_p * len(buffers))()
    for i, (_, _, _, buffer) in enumerate(buffers):
        size = memoryview(buffer).nbytes
        if size < needed:
            raise ArgumentError(f"capture {i} holds {size} bytes; {needed} are needed")
        address, owner = _address(buffer)
        keep_alive.append(owner)
        pointers[i] = address
    if region is None:
        region = (0, 0, width, height)
    answer = _Answer()
    code = library.quorvel_ocr_read(
        pointers, len(buffers), width, height, stride, reference_height, *region, *point, ctypes.byref(answer)
    )
    if code == -1:
        raise ArgumentError("quorvel_ocr_read returned -1: the library rejected the arguments")
    if code == -2:
        raise InternalError("quorvel_ocr_read returned -2: an internal failure ended the reading")
    if code != 0:
        raise InternalError(f"quorvel_ocr_read returned {code}, which this binding does not know")
    if answer.status == 1:
        digits = "".join(chr(answer.digits[i]) for i in range(answer.digit_count))
        return Reading(1, None, digits, (answer.box_x, answer.box_y, answer.box_width, answer.box_height))
    if answer.status == 2:
        return Reading(2, ERROR_NAMES.get(answer.error_code, f"code {answer.error_code}"), "", None)
    return Reading(0, None, "", None)
