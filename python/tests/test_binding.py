"""The Python binding against the built library ($QUORVEL_OCR_LIBRARY)."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quorvel_ocr
from quorvel_ocr import ArgumentError, Capture, InternalError


def uniform(width, height, value=40, padding=0):
    stride = width * 4 + padding
    return Capture(width, height, bytes([value]) * (stride * height), stride)


def test_the_library_answers_with_its_interface():
    library = quorvel_ocr.load_library()
    assert library.quorvel_ocr_abi() == 1
    assert ctypes.sizeof(quorvel_ocr._Answer) == library.quorvel_ocr_answer_size() == 48


@pytest.mark.parametrize(
    "captures, kwargs",
    [
        ([uniform(32, 16)], {}),
        ([uniform(32, 16, padding=12)] * 3, {}),
        ([uniform(32, 16)], {"region": (-5, -5, 100, 100)}),
        ([uniform(32, 16)], {"region": (100, 100, 5, 5)}),
        ([uniform(32, 16)], {"reference_height": 2160}),
    ],
)
def test_a_capture_without_a_number_reads_nothing(captures, kwargs):
    result = quorvel_ocr.read(captures, point=(5, 5), **kwargs)
    assert (result.status, result.status_name, result.error, result.digits, result.box) == (
        0, "no reading", None, "", None)


def test_a_single_capture_need_not_be_in_a_list():
    assert quorvel_ocr.read(uniform(8, 8), point=(1, 1)).status == 0


@pytest.mark.parametrize(
    "captures, kwargs, message",
    [
        ([], {}, "at least one"),
        ([uniform(8, 8), uniform(9, 8)], {}, "same width"),
        ([Capture(8, 8, b"\0" * 10)], {}, "bytes"),
        ([uniform(8, 8)] * 9, {}, "returned -1"),
        ([uniform(8, 8)], {"reference_height": -1}, "returned -1"),
    ],
)
def test_bad_arguments_raise_argument_error(captures, kwargs, message):
    with pytest.raises(ArgumentError, match=message):
        quorvel_ocr.read(captures, point=(1, 1), **kwargs)


def test_an_internal_failure_raises_internal_error():
    with pytest.raises(InternalError, match="returned -2"):
        quorvel_ocr.read([uniform(65537, 1)], point=(0, 0))


def test_other_objects_are_not_captures():
    with pytest.raises(TypeError):
        quorvel_ocr.read([b"\0" * 64], point=(0, 0))


def test_numpy_arrays_are_captures():
    numpy = pytest.importorskip("numpy")
    image = numpy.full((16, 32, 4), 40, dtype=numpy.uint8)
    assert quorvel_ocr.read(image, point=(3, 3)).status == 0
    assert quorvel_ocr.read([image[:, ::2]], point=(3, 3)).status == 0  # not contiguous


def test_a_capture_file_reads_its_number(fixture_capture):
    result = quorvel_ocr.read(fixture_capture("read-7205.png"), point=(30, 30))
    assert (result.status, result.error, result.digits) == (1, None, "7205")
    x, y, width, height = result.box
    assert x <= 30 < x + width and y <= 30 < y + height and height >= 12
    padded = quorvel_ocr.read([fixture_capture("read-7205.png", padding=12)] * 8, point=(30, 30))
    assert padded == result


def test_numpy_arrays_read_as_the_same_bytes(fixture_capture):
    numpy = pytest.importorskip("numpy")
    capture = fixture_capture("read-7205.png")
    image = numpy.frombuffer(capture.data, dtype=numpy.uint8).reshape(capture.height, capture.width, 4)
    assert quorvel_ocr.read(image, point=(30, 30)) == quorvel_ocr.read(capture, point=(30, 30))


@pytest.mark.parametrize(
    "files, error",
    [
        (["too-long.png"], "too long"),
        (["no-digits.png"], "no digits"),
        (["at-edge.png"], "at edge"),
        (["read-7205.png", "read-7206.png"], "captures disagree"),
    ],
)
def test_a_refused_number_names_its_reason(fixture_capture, files, error):
    result = quorvel_ocr.read([fixture_capture(f) for f in files], point=(30, 30))
    assert (result.status, result.status_name, result.error, result.digits, result.box) == (
        2, "failed", error, "", None)


def where_a_copy_finds_the_library(tmp_path, beside, explicit, system_path):
    """Loads a copy of the package in a fresh interpreter: with the library copied beside it or
    not, $QUORVEL_OCR_LIBRARY set to `explicit` or unset, and the built library's folder on the
    system's library path or not. Returns (exit code, what it printed)."""
    library = Path(quorvel_ocr.library_path())
    package = tmp_path / "quorvel_ocr"
    shutil.copytree(Path(quorvel_ocr.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll", "*.dylib"))
    if beside:
        shutil.copy(library, package / quorvel_ocr._FILE_NAMES[0])
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("QUORVEL_OCR_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment["PYTHONPATH"] = str(tmp_path)
    if explicit:
        environment["QUORVEL_OCR_LIBRARY"] = str(explicit)
    if system_path:
        environment["LD_LIBRARY_PATH"] = str(library.parent)
    run = subprocess.run(
        [sys.executable, "-c", "import quorvel_ocr; print(quorvel_ocr.__file__); print(quorvel_ocr.library_path())"],
        env=environment, capture_output=True, text=True, cwd=tmp_path)
    return run.returncode, run.stdout + run.stderr


@pytest.mark.parametrize(
    "beside, explicit, system_path, found",
    [
        (True, False, False, "beside"),
        (True, True, True, "named"),  # $QUORVEL_OCR_LIBRARY comes first
        (True, False, True, "beside"),  # then the copy beside the package
        (False, False, True, "system"),  # then the system's library path
    ],
)
def test_the_library_is_found_in_order(tmp_path, beside, explicit, system_path, found):
    if system_path and not sys.platform.startswith("linux"):
        pytest.skip("the test puts the library on LD_LIBRARY_PATH")
    library = quorvel_ocr.library_path()
    code, output = where_a_copy_finds_the_library(
        tmp_path, beside=beside, explicit=library if explicit else None, system_path=system_path)
    assert code == 0, output
    module, loaded = output.splitlines()
    assert module == str(tmp_path / "quorvel_ocr" / "__init__.py")
    if found == "system":
        assert loaded.startswith("libquorvel_ocr_ffi.so"), output  # a name, not a path
    else:
        beside_path = str(tmp_path / "quorvel_ocr" / quorvel_ocr._FILE_NAMES[0])
        assert loaded == {"beside": beside_path, "named": library}[found], output


def test_a_named_library_that_is_missing_is_not_replaced_by_another(tmp_path):
    missing = tmp_path / "nowhere" / "libquorvel_ocr_ffi.so"
    code, output = where_a_copy_finds_the_library(tmp_path, beside=True, explicit=missing, system_path=True)
    assert code != 0
    assert "LibraryNotFoundError" in output and f"$QUORVEL_OCR_LIBRARY: {missing}: no such file" in output
    assert "beside the package:" not in output and "no other place was tried" in output


@pytest.mark.skipif(ctypes.util.find_library("quorvel_ocr_ffi") is not None,
                    reason="the library is installed on the system's library path")
def test_no_library_anywhere_lists_every_place_tried(tmp_path):
    code, output = where_a_copy_finds_the_library(tmp_path, beside=False, explicit=None, system_path=False)
    assert code != 0 and "LibraryNotFoundError: no usable quorvel_ocr_ffi library was found" in output
    beside = tmp_path / "quorvel_ocr" / quorvel_ocr._FILE_NAMES[0]
    assert f"beside the package: {beside}: no such file" in output
    assert "the system's library path: " in output
