"""The Python binding against the built library ($QUORVEL_OCR_LIBRARY)."""

import ctypes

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
        ([uniform(8, 8)] * 9, {}, "rejected"),
        ([uniform(8, 8)], {"reference_height": -1}, "rejected"),
    ],
)
def test_bad_arguments_raise_argument_error(captures, kwargs, message):
    with pytest.raises(ArgumentError, match=message):
        quorvel_ocr.read(captures, point=(1, 1), **kwargs)


def test_an_internal_failure_raises_internal_error():
    with pytest.raises(InternalError):
        quorvel_ocr.read([uniform(65537, 1)], point=(0, 0))


def test_other_objects_are_not_captures():
    with pytest.raises(TypeError):
        quorvel_ocr.read([b"\0" * 64], point=(0, 0))


def test_numpy_arrays_are_captures():
    numpy = pytest.importorskip("numpy")
    image = numpy.full((16, 32, 4), 40, dtype=numpy.uint8)
    assert quorvel_ocr.read(image, point=(3, 3)).status == 0
    assert quorvel_ocr.read([image[:, ::2]], point=(3, 3)).status == 0  # not contiguous
