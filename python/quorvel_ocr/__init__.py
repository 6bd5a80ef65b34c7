"""Reads the printed number "#" + 1 to 6 digits nearest a point of screen captures.

    >>> import quorvel_ocr
    >>> result = quorvel_ocr.read("capture.png", point=(120, 40))
    >>> result.digits, result.box
    ('48203', (121, 34, 91, 16))

A capture is a `Capture` (width, height, BGRA bytes, optional stride), a numpy array of shape
(height, width, 4) and dtype uint8 in BGRA order, a PIL image, or the path of an image file
(with Pillow installed). `explain` says why a number was read or refused, with the picture of
what the reading saw. `python -m quorvel_ocr read FILE... --point X,Y` is the command-line tool's
`read`; `python -m quorvel_ocr batch MANIFEST --scheduler ADDRESS|local:N` reads a manifest on a
Dask cluster.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import platform
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Optional, Protocol, Sequence, Tuple, Union

__version__ = "1.0.0"

__all__ = [
    "Capture",
    "Reading",
    "ArgumentError",
    "InternalError",
    "LibraryNotFoundError",
    "read",
    "load_capture",
    "load_library",
    "library_path",
    "tool_path",
    "explain",
    "Explanation",
    "CaptureLike",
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


_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


class ArrayLike(Protocol):
    """A numpy array (or anything with the same interface) of shape (height, width, 4), uint8."""

    @property
    def shape(self) -> Tuple[int, ...]: ...

    @property
    def strides(self) -> Tuple[int, ...]: ...

    @property
    def dtype(self) -> Any: ...

    @property
    def __array_interface__(self) -> Dict[str, Any]: ...


class ImageLike(Protocol):
    """A PIL image."""

    @property
    def mode(self) -> str: ...

    @property
    def size(self) -> Tuple[int, int]: ...

    def convert(self, mode: str) -> "ImageLike": ...

    def tobytes(self, encoder_name: str = ..., *args: Any) -> bytes: ...


# One capture as the functions take it: its BGRA pixels, a numpy array, a PIL image or a file.
CaptureLike = Union[Capture, ArrayLike, ImageLike, str, "os.PathLike[str]"]
Captures = Union[CaptureLike, Sequence[CaptureLike]]

# What a shared library's header says it was built for, by its machine field: PE (Windows) and
# ELF (Linux) codes of the architectures Python runs on.
_PE_MACHINES = {0x8664: "x86-64", 0x014C: "x86", 0xAA64: "ARM64"}
_ELF_MACHINES = {62: "x86-64", 3: "x86", 183: "ARM64"}


def _built_for(path: str) -> Optional[Tuple[str, str]]:
    """(system, architecture) of a library file from its header, or None when it is neither a
    Windows DLL nor an ELF library, or cannot be read."""
    try:
        with open(path, "rb") as file:
            head = file.read(4096)
    except OSError:
        return None
    if head[:2] == b"MZ" and len(head) >= 0x40:
        at = int.from_bytes(head[0x3C:0x40], "little")
        if head[at:at + 4] == b"PE\0\0":
            machine = int.from_bytes(head[at + 4:at + 6], "little")
            return "Windows", _PE_MACHINES.get(machine, f"machine 0x{machine:04x}")
    if head[:4] == b"\x7fELF" and len(head) >= 20:
        machine = int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")
        return "ELF", _ELF_MACHINES.get(machine, f"machine {machine}")
    return None


def _this_python() -> Tuple[str, str]:
    """(system, architecture) of the running interpreter, in the words of _built_for."""
    machine = platform.machine().lower()
    bits = ctypes.sizeof(ctypes.c_void_p) * 8
    if machine in ("amd64", "x86_64", "x64", "i386", "i686", "x86"):
        architecture = "x86-64" if bits == 64 else "x86"
    elif machine in ("arm64", "aarch64"):
        architecture = "ARM64"
    else:
        architecture = machine
    system = "Windows" if sys.platform == "win32" else "ELF" if sys.platform.startswith(
        ("linux", "freebsd")) else sys.platform
    return system, architecture


def _load_failure(path: str, error: OSError) -> str:
    """Why a library could not be loaded: the loader's words, and when its header shows it was
    built for another system or architecture than this Python's, both."""
    built_for, python = _built_for(path), _this_python()
    if built_for is None or built_for == python:
        return str(error)
    names = {"Windows": "Windows", "ELF": "Linux (ELF)"}
    return (f"a {names.get(built_for[0], built_for[0])} {built_for[1]} library, but this Python is "
            f"{names.get(python[0], python[0])} {python[1]} ({error})")


def _file_names(system: str = sys.platform) -> List[str]:
    """The library's file names on a system (sys.platform's words)."""
    if system == "win32":
        return ["quorvel_ocr_ffi.dll"]
    if system == "darwin":
        return ["libquorvel_ocr_ffi.dylib", "libquorvel_ocr_ffi.1.dylib"]
    return ["libquorvel_ocr_ffi.so", "libquorvel_ocr_ffi.so.1"]


def _places() -> List[Tuple[str, str]]:
    """(where, what to load) in the order they are tried."""
    explicit = os.environ.get("QUORVEL_OCR_LIBRARY")
    if explicit:
        # A library named explicitly is the only one tried: never a different one silently.
        return [("$QUORVEL_OCR_LIBRARY", explicit)]
    here = Path(__file__).resolve().parent
    names = _file_names()
    places = [("beside the package", str(here / name)) for name in names]
    found = ctypes.util.find_library("quorvel_ocr_ffi")
    if found:
        places.append(("the system's library path (found)", found))
    places += [("the system's library path", name) for name in names if name != found]
    return places


def _load(path: str) -> ctypes.CDLL:
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(_load_failure(path, error)) from None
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
    tried: List[str] = []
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
    assert _library_path is not None
    return _library_path


def tool_path() -> str:
    """The command-line tool quorvel-ocr that `explain` and the Dask batch run: the file named by
    $QUORVEL_OCR_TOOL when it is set, else the package's own copy (quorvel_ocr/bin/), else one on
    PATH. Raises FileNotFoundError naming every place tried when none holds it."""
    name = "quorvel-ocr.exe" if sys.platform == "win32" else "quorvel-ocr"
    explicit = os.environ.get("QUORVEL_OCR_TOOL")
    if explicit:
        if os.path.isfile(explicit):
            return explicit
        raise FileNotFoundError(f"$QUORVEL_OCR_TOOL is {explicit}, which is no file")
    own = Path(__file__).resolve().parent / "bin" / name
    if own.is_file():
        return str(own)
    found = shutil.which(name)
    if found:
        return found
    raise FileNotFoundError(f"the command-line tool {name} was found neither in the package "
                            f"({own}) nor on PATH; set QUORVEL_OCR_TOOL to its file")


_INT32 = (-2**31, 2**31 - 1)

# PIL modes of 8-bit samples whose conversion to RGBA is the obvious one (grey, palette,
# colour, with or without alpha), and those of 16-bit grey, read by their high byte as stb_image
# (and so the command-line tool) reads 16-bit files.
_PIL_MODES = {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBa", "RGBX", "CMYK", "YCbCr"}
_PIL_16_BIT = {"I;16": 1, "I;16L": 1, "I;16B": 0}  # the offset of the high byte


def _integer(value: object, name: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number: int = value.__index__()
    if not _INT32[0] <= number <= _INT32[1]:
        raise ArgumentError(f"{name} is {number}, beyond 32 bits")
    return number


def _integers(values: Any, count: int, name: str, what: str) -> Tuple[int, ...]:
    if isinstance(values, (str, bytes)) or not hasattr(values, "__len__") or len(values) != count:
        raise TypeError(f"{name} must be {count} integers ({what}), not {values!r}")
    return tuple(_integer(v, f"{name}[{i}]") for i, v in enumerate(values))


def _is_pil_image(capture: object) -> bool:
    image_module = sys.modules.get("PIL.Image")  # never imported here for this question alone
    return image_module is not None and isinstance(capture, image_module.Image)


def _pil_bgra(image: Any, name: str, sixteen_bit_file: bool = False) -> Capture:
    """A PIL image as a BGRA capture."""
    width, height = image.size
    mode = image.mode
    if (mode == "I" and sixteen_bit_file) or mode in _PIL_16_BIT:
        if mode == "I":
            samples, high = image.tobytes("raw", "I;16B"), 0
        else:
            samples, high = image.tobytes(), _PIL_16_BIT[mode]
        grey = samples[high::2]
        bgra = bytearray(width * height * 4)
        for channel in range(3):
            bgra[channel::4] = grey
        bgra[3::4] = b"\xff" * (width * height)
        return Capture(width, height, bytes(bgra))
    if mode not in _PIL_MODES:
        raise ArgumentError(
            f"{name} is a PIL image of mode {mode!r}, whose samples have no 8-bit colour of their "
            f"own; convert it to 'L', 'RGB' or 'RGBA' first (modes read: "
            f"{', '.join(sorted(_PIL_MODES | set(_PIL_16_BIT)))})")
    rgba = image if mode == "RGBA" else image.convert("RGBA")
    return Capture(width, height, rgba.tobytes("raw", "BGRA"))


def load_capture(path: Union[str, "os.PathLike[str]"], name: str = "capture") -> Capture:
    """Decodes an image file (PNG, BMP, JPEG, ... whatever Pillow opens) into a BGRA Capture.

    Needs Pillow. A 16-bit file is read by the high byte of each sample, as the command-line tool
    reads it; a JPEG may decode to slightly different pixels than the tool's decoder gives."""
    try:
        from PIL import Image, UnidentifiedImageError  # type: ignore[import]  # no stubs in Debian 12
    except ImportError:
        raise ImportError(f"{name} is a file path ({os.fspath(path)!r}); reading image files needs "
                          "Pillow (pip install Pillow, or Debian's python3-pil), or pass the "
                          "pixels as a Capture or a numpy array") from None
    try:
        with Image.open(path) as image:
            # Pillow opens 16-bit grey PNG files in mode "I"; their samples are 16-bit.
            sixteen_bit = image.mode == "I" and any(
                str(tile[3]).startswith("I;16") for tile in (image.tile or []))
            image.load()
            return _pil_bgra(image, name, sixteen_bit)
    except UnidentifiedImageError as error:
        raise ArgumentError(f"{name}: {os.fspath(path)}: cannot read the image ({error})") from None


Buffer = Tuple[int, int, int, Any]  # width, height, stride, an object exposing the bytes


def _as_buffer(capture: Any, name: str) -> Buffer:
    """(width, height, stride, an object exposing the bytes) of one capture; every size checked,
    so that the library is never handed a buffer it would read past."""
    if isinstance(capture, (str, os.PathLike)):
        capture = load_capture(capture, name)
    elif _is_pil_image(capture):
        capture = _pil_bgra(capture, name)
    if isinstance(capture, Capture):
        width = _integer(capture.width, f"{name}.width")
        height = _integer(capture.height, f"{name}.height")
        if width <= 0 or height <= 0:
            raise ArgumentError(f"{name} is {width}x{height}; a capture has at least one pixel")
        if width > _INT32[1] // 4:
            raise ArgumentError(f"{name}.width is {width}; a row of {width} pixels is beyond 32 bits")
        stride = width * 4 if capture.stride is None else _integer(capture.stride, f"{name}.stride")
        if stride < width * 4:
            raise ArgumentError(f"{name}.stride is {stride}, shorter than a row ({width} * 4 bytes)")
        try:
            view = memoryview(capture.data)
        except TypeError:
            raise TypeError(f"{name}.data must be bytes-like (bytes, bytearray, memoryview, ...), "
                            f"not {type(capture.data).__name__}") from None
        if not view.contiguous:
            raise ArgumentError(f"{name}.data is not contiguous in memory")
        needed = (height - 1) * stride + width * 4
        if view.nbytes < needed:
            raise ArgumentError(f"{name}.data holds {view.nbytes} bytes; a {width}x{height} capture "
                                f"with rows {stride} bytes apart needs {needed}")
        return width, height, stride, view
    if hasattr(capture, "__array_interface__") and hasattr(capture, "shape"):
        if str(capture.dtype) != "uint8":
            raise TypeError(f"{name} is an array of {capture.dtype}; a capture is uint8 BGRA")
        if len(capture.shape) != 3 or capture.shape[2] != 4:
            raise ArgumentError(f"{name} is an array of shape {tuple(capture.shape)}; a capture is "
                                f"(height, width, 4), BGRA")
        height, width = capture.shape[0], capture.shape[1]
        if width <= 0 or height <= 0:
            raise ArgumentError(f"{name} is {width}x{height}; a capture has at least one pixel")
        strides = capture.strides
        if strides[2] != 1 or strides[1] != 4 or strides[0] < width * 4:
            import numpy  # the array came from numpy, so numpy is there

            capture = numpy.ascontiguousarray(capture)
            strides = capture.strides
        if height > _INT32[1] or strides[0] > _INT32[1]:
            raise ArgumentError(f"{name} is {width}x{height} with rows {strides[0]} bytes apart, "
                                f"beyond 32 bits")
        return width, height, strides[0], capture
    if isinstance(capture, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} is {type(capture).__name__} without a size; wrap BGRA bytes as "
                        f"quorvel_ocr.Capture(width, height, data)")
    raise TypeError(f"{name} is a {type(capture).__name__}; a capture is a quorvel_ocr.Capture, a "
                    f"(height, width, 4) uint8 BGRA array, a PIL image or an image file's path")


def _address(buffer: Any) -> Tuple[int, object]:
    """The address of a buffer's first byte, with an object that keeps it alive."""
    if hasattr(buffer, "ctypes") and hasattr(buffer, "__array_interface__"):
        return int(buffer.ctypes.data), buffer
    view = memoryview(buffer).cast("B")
    if view.readonly:
        copy = (ctypes.c_uint8 * len(view)).from_buffer_copy(view)
        return ctypes.addressof(copy), copy
    array = (ctypes.c_uint8 * len(view)).from_buffer(view)
    return ctypes.addressof(array), array


def _captures(captures: Any) -> List[Buffer]:
    """The captures argument as checked buffers of one size: one capture or a list of them."""
    if not isinstance(captures, (list, tuple)):
        captures = [captures]
    if not 1 <= len(captures) <= 8:
        raise ArgumentError(f"captures holds {len(captures)}; the library reads one to eight")
    buffers = [_as_buffer(c, f"captures[{i}]") for i, c in enumerate(captures)]
    width, height, _, _ = buffers[0]
    for i, (w, h, _, _) in enumerate(buffers[1:], start=1):
        if (w, h) != (width, height):
            raise ArgumentError(f"captures[{i}] is {w}x{h}, but captures[0] is {width}x{height}; "
                                f"all captures must have the same width and height")
    return buffers


def _packed_rows(buffer: Any, height: int, stride: int, row: int) -> Any:
    if hasattr(buffer, "__array_interface__"):
        import numpy  # the array came from numpy, so numpy is there

        return numpy.ascontiguousarray(buffer)
    view = memoryview(buffer).cast("B")
    return b"".join(view[y * stride:y * stride + row] for y in range(height))


def _call(library: ctypes.CDLL, buffers: List[Buffer], point: Sequence[int],
          region: Optional[Sequence[int]], reference_height: int) -> Tuple[int, _Answer]:
    """One call of quorvel_ocr_read; buffers of one size, whose rows may lie apart differently."""
    width, height, stride, _ = buffers[0]
    if any(s != stride for _, _, s, _ in buffers[1:]):
        # The library takes one stride for all captures: rows packed tight where they differ.
        stride = width * 4
        buffers = [(w, h, stride, b if s == stride else _packed_rows(b, h, s, stride))
                   for w, h, s, b in buffers]
    keep_alive: List[object] = []
    pointers = (ctypes.c_void_p * len(buffers))()
    for i, (_, _, _, buffer) in enumerate(buffers):
        address, owner = _address(buffer)
        keep_alive.append(owner)
        pointers[i] = address
    if region is None:
        region = (0, 0, width, height)
    answer = _Answer()
    code: int = library.quorvel_ocr_read(pointers, len(buffers), width, height, stride, reference_height,
                                    *region, *point, ctypes.byref(answer))
    return code, answer


def read(
    captures: Captures,
    point: Tuple[int, int],
    region: Optional[Tuple[int, int, int, int]] = None,
    reference_height: int = 0,
    library: Optional[ctypes.CDLL] = None,
) -> Reading:
    """Reads the number nearest `point` in one to eight captures of the same size.

    `captures` is one capture or a list of them: a `Capture` (BGRA bytes), a numpy array of shape
    (height, width, 4) and dtype uint8 in BGRA order, a PIL image (modes 1, L, LA, P, PA, RGB,
    RGBA, RGBa, RGBX, CMYK, YCbCr and 16-bit grey), or the path of an image file (needs Pillow).
    `region` (x, y, width, height) defaults to the whole capture; `reference_height` 0 means the
    capture height.

    Raises TypeError for an argument of the wrong kind and ArgumentError (a ValueError) for one of
    the wrong value, both naming the argument, before the library is called; ArgumentError when
    the library rejects the arguments (-1), InternalError when an internal failure ends the
    reading (-2)."""
    checked_point, checked_region, reference_height = _call_arguments(point, region,
                                                                      reference_height)
    buffers = _captures(captures)
    code, answer = _call(library or load_library(), buffers, checked_point, checked_region,
                         reference_height)
    if code == -1:
        raise ArgumentError("quorvel_ocr_read returned -1: the library rejected the arguments")
    if code == -2:
        raise InternalError("quorvel_ocr_read returned -2: an internal failure ended the reading")
    if code != 0:
        raise InternalError(f"quorvel_ocr_read returned {code}, which this binding does not know")
    return _reading(answer)


def _call_arguments(point: Any, region: Any, reference_height: Any
                    ) -> Tuple[Tuple[int, ...], Optional[Tuple[int, ...]], int]:
    """The point, the region and the reference height, checked: TypeError or ArgumentError
    naming the argument."""
    checked_point = _integers(point, 2, "point", "x, y")
    checked_region = None if region is None else _integers(region, 4, "region",
                                                           "x, y, width, height")
    height = _integer(reference_height, "reference_height")
    if height < 0:
        raise ArgumentError(f"reference_height is {height}; it is 0 (the capture height) or more")
    return checked_point, checked_region, height


def _reading(answer: _Answer) -> Reading:
    if answer.status == 1:
        digits = "".join(chr(answer.digits[i]) for i in range(min(answer.digit_count, 6)))
        return Reading(1, None, digits, (answer.box_x, answer.box_y, answer.box_width, answer.box_height))
    if answer.status == 2:
        return Reading(2, ERROR_NAMES.get(answer.error_code, f"code {answer.error_code}"), "", None)
    return Reading(0, None, "", None)


from ._explain import Explanation, explain  # noqa: E402  # builds on the names above
