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
        ([], {}, "one to eight"),
        ([uniform(8, 8), uniform(9, 8)], {}, "same width"),
        ([Capture(8, 8, b"\0" * 10)], {}, "bytes"),
        ([uniform(8, 8)] * 9, {}, "one to eight"),
        ([uniform(8, 8)], {"reference_height": -1}, "reference_height"),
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
        shutil.copy(library, package / quorvel_ocr._file_names()[0])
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
        beside_path = str(tmp_path / "quorvel_ocr" / quorvel_ocr._file_names()[0])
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
    beside = tmp_path / "quorvel_ocr" / quorvel_ocr._file_names()[0]
    assert f"beside the package: {beside}: no such file" in output
    assert "the system's library path: " in output


# --- What Python users hold: PIL images, image files, arrays; bad input named before any call.

def as_pil(capture):
    """A Capture of the fixtures as a PIL RGBA image."""
    image_module = pytest.importorskip("PIL.Image")
    return image_module.frombytes("RGBA", (capture.width, capture.height), capture.data, "raw", "BGRA")


def test_a_capture_file_path_reads_as_its_pixels(fixture_capture):
    pytest.importorskip("PIL")
    from conftest import DATA

    expected = quorvel_ocr.read(fixture_capture("read-7205.png"), point=(30, 30))
    assert expected.digits == "7205"
    assert quorvel_ocr.read(str(DATA / "read-7205.png"), point=(30, 30)) == expected
    assert quorvel_ocr.read([DATA / "read-7205.png"] * 2, point=(30, 30)) == expected
    assert quorvel_ocr.load_capture(DATA / "read-7205.png") == fixture_capture("read-7205.png")


@pytest.mark.parametrize("mode", ["RGBA", "RGB", "RGBX", "RGBa", "P", "CMYK", "YCbCr"])
def test_a_pil_image_of_a_colour_mode_reads_as_its_pixels(fixture_capture, mode):
    capture = fixture_capture("read-7205.png")
    image = as_pil(capture).convert(mode)
    result = quorvel_ocr.read(image, point=(30, 30))
    assert result.digits == "7205"
    if mode in ("RGBA", "RGB", "RGBX"):  # lossless: the very same pixels
        assert result == quorvel_ocr.read(capture, point=(30, 30))


@pytest.mark.parametrize("mode", ["L", "LA", "PA", "1"])
def test_a_pil_image_of_a_grey_mode_reads_as_its_grey_pixels(fixture_capture, mode):
    image = as_pil(fixture_capture("read-7205.png")).convert(mode)
    grey = image.convert("RGBA")
    expected = quorvel_ocr.read(quorvel_ocr.Capture(*grey.size, grey.tobytes("raw", "BGRA")), point=(30, 30))
    assert quorvel_ocr.read(image, point=(30, 30)) == expected
    if mode != "1":
        assert expected.digits == "7205"


def test_a_16_bit_grey_image_reads_by_its_high_byte(fixture_capture, tmp_path):
    image_module = pytest.importorskip("PIL.Image")
    grey = as_pil(fixture_capture("read-7205.png")).convert("L")
    expected = quorvel_ocr.read(grey, point=(30, 30))
    # Each 8-bit sample v as the 16-bit sample 257 v + 3: its high byte is v again.
    little = image_module.frombytes("I;16", grey.size, b"".join(
        (257 * v + 3).to_bytes(2, "little") for v in grey.tobytes()))
    big = image_module.frombytes("I;16B", grey.size, b"".join(
        (257 * v + 3).to_bytes(2, "big") for v in grey.tobytes()))
    assert quorvel_ocr.read(little, point=(30, 30)) == expected
    assert quorvel_ocr.read(big, point=(30, 30)) == expected
    little.save(tmp_path / "sixteen.png")  # a 16-bit grey PNG, opened by Pillow in mode "I"
    assert quorvel_ocr.read(tmp_path / "sixteen.png", point=(30, 30)) == expected


@pytest.mark.parametrize("mode", ["I", "F", "HSV", "LAB"])
def test_a_pil_image_without_8_bit_colour_is_refused_by_name(mode):
    image_module = pytest.importorskip("PIL.Image")
    with pytest.raises(ValueError, match=rf"captures\[0\] is a PIL image of mode '{mode}'"):
        quorvel_ocr.read(image_module.new(mode, (8, 8)), point=(1, 1))


def test_a_file_that_is_not_an_image_is_refused_by_name(tmp_path):
    pytest.importorskip("PIL")
    (tmp_path / "broken.png").write_bytes(b"\x89PNG not really")
    with pytest.raises(ValueError, match=r"captures\[1\]: .*broken.png: cannot read the image"):
        quorvel_ocr.read([uniform(8, 8), tmp_path / "broken.png"], point=(1, 1))
    with pytest.raises(FileNotFoundError):
        quorvel_ocr.read(tmp_path / "none.png", point=(1, 1))


def test_a_file_path_without_pillow_says_what_is_missing(tmp_path):
    run = subprocess.run(
        [sys.executable, "-c", "import sys; sys.modules['PIL'] = None\n"
         "import quorvel_ocr; quorvel_ocr.read('capture.png', point=(1, 1))"],
        capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode != 0 and "ImportError" in run.stderr and "needs Pillow" in run.stderr, run.stderr


@pytest.mark.parametrize(
    "captures, kwargs, error, message",
    [
        (uniform(8, 8), {"point": "1,1"}, TypeError, r"point must be 2 integers"),
        (uniform(8, 8), {"point": (1,)}, TypeError, r"point must be 2 integers"),
        (uniform(8, 8), {"point": (1.5, 1)}, TypeError, r"point\[0\] must be an integer"),
        (uniform(8, 8), {"point": (1, 2**40)}, ValueError, r"point\[1\] is 1099511627776, beyond 32 bits"),
        (uniform(8, 8), {"region": (0, 0, 8)}, TypeError, r"region must be 4 integers"),
        (uniform(8, 8), {"reference_height": -1}, ValueError, r"reference_height is -1"),
        (uniform(8, 8), {"reference_height": "5"}, TypeError, r"reference_height must be an integer"),
        ([], {}, ValueError, r"captures holds 0; the library reads one to eight"),
        ([uniform(8, 8)] * 9, {}, ValueError, r"captures holds 9"),
        ([uniform(8, 8), uniform(9, 8)], {}, ValueError, r"captures\[1\] is 9x8, but captures\[0\] is 8x8"),
        (Capture(0, 8, b""), {}, ValueError, r"captures\[0\] is 0x8"),
        (Capture(8, 8, b"\0" * 256, stride=16), {}, ValueError, r"captures\[0\].stride is 16, shorter than a row"),
        (Capture(8, 8, b"\0" * 255), {}, ValueError, r"captures\[0\].data holds 255 bytes; .* needs 256"),
        (Capture(8, 8, [0] * 256), {}, TypeError, r"captures\[0\].data must be bytes-like"),
        (Capture(8.0, 8, b"\0" * 256), {}, TypeError, r"captures\[0\].width must be an integer"),
        (b"\0" * 256, {}, TypeError, r"captures\[0\] is bytes without a size"),
        ([uniform(8, 8), object()], {}, TypeError, r"captures\[1\] is a object"),
    ],
)
def test_bad_input_is_named_before_the_library_is_called(captures, kwargs, error, message):
    class NoLibrary:
        def __getattr__(self, name):
            raise AssertionError("the library was called")

    kwargs = {"point": (1, 1), **kwargs}
    with pytest.raises(error, match=message):
        quorvel_ocr.read(captures, library=NoLibrary(), **kwargs)


@pytest.mark.parametrize(
    "array, error, message",
    [
        (lambda np: np.zeros((8, 8, 4), dtype=np.float32), TypeError, r"captures\[0\] is an array of float32"),
        (lambda np: np.zeros((8, 8, 3), dtype=np.uint8), ValueError, r"captures\[0\] is an array of shape \(8, 8, 3\)"),
        (lambda np: np.zeros((8, 0, 4), dtype=np.uint8), ValueError, r"captures\[0\] is 0x8"),
    ],
)
def test_bad_arrays_are_named(array, error, message):
    numpy = pytest.importorskip("numpy")
    with pytest.raises(error, match=message):
        quorvel_ocr.read(array(numpy), point=(1, 1))


def test_arrays_and_captures_with_rows_apart_read_as_packed_rows(fixture_capture):
    numpy = pytest.importorskip("numpy")
    capture = fixture_capture("read-7205.png")
    expected = quorvel_ocr.read(capture, point=(30, 30))
    image = numpy.frombuffer(capture.data, dtype=numpy.uint8).reshape(capture.height, capture.width, 4)
    wide = numpy.zeros((capture.height, capture.width + 7, 4), dtype=numpy.uint8)
    wide[:, :capture.width] = image
    assert quorvel_ocr.read(wide[:, :capture.width], point=(30, 30)) == expected  # rows apart
    assert quorvel_ocr.read(image[::-1][::-1], point=(30, 30)) == expected
    # Captures whose rows lie apart differently are read together.
    padded = fixture_capture("read-7205.png", padding=12)
    assert quorvel_ocr.read([capture, padded, wide[:, :capture.width]], point=(30, 30)) == expected


def test_a_rejection_by_the_library_raises_argument_error():
    class Rejecting:
        def quorvel_ocr_read(self, *arguments):
            return -1

    with pytest.raises(ArgumentError, match="returned -1"):
        quorvel_ocr.read(uniform(8, 8), point=(1, 1), library=Rejecting())


# --- python -m quorvel_ocr read: the command-line tool's `read`.

def run_module(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "quorvel_ocr", *map(str, arguments)],
                          capture_output=True, text=True, cwd=cwd)


def test_the_module_reads_like_the_tool(tmp_path):
    pytest.importorskip("PIL")
    from conftest import DATA

    capture = DATA / "read-7205.png"
    expected = quorvel_ocr.read(capture, point=(30, 30))
    x, y, width, height = expected.box
    run = run_module("read", capture, "--point", "30,30")
    assert (run.returncode, run.stdout) == (0, f"#7205 at {x},{y} {width}x{height}\n"), run.stderr
    run = run_module("read", capture, capture, "--point", "30,30", "--region", "-5,-5,500,500",
                     "--reference-height", "0", "--json")
    assert run.returncode == 0, run.stderr
    assert run.stdout == (
        '{"captures":["%s","%s"],"point":[30,30],"return_code":0,"status":1,"error_code":0,'
        '"error":null,"box_x":%d,"box_y":%d,"box_width":%d,"box_height":%d,"digit_count":4,'
        '"digits":"7205","outcome":"#7205 at %d,%d %dx%d"}\n'
        % (capture, capture, x, y, width, height, x, y, width, height))
    run = run_module("read", DATA / "too-long.png", "--point", "30,30")
    assert (run.returncode, run.stdout) == (0, "refused: too long\n")
    run = run_module("read", DATA / "too-long.png", "--point", "30,30", "--json")
    assert '"status":2,"error_code":4,"error":"too long",' in run.stdout


def test_the_module_rejects_bad_input_as_the_tool_does(tmp_path):
    pytest.importorskip("PIL")
    from conftest import DATA

    capture = DATA / "read-7205.png"
    run = run_module("read", capture, "--point", "1;2")
    assert run.returncode == 2 and '"1;2" is not 2 comma-separated integers' in run.stderr
    run = run_module("read", capture, "--point", "1,99999999999")
    assert run.returncode == 2 and "is not 2 comma-separated integers" in run.stderr
    run = run_module("read", capture, "--point", "1,2", "--region", "1,2,3")
    assert run.returncode == 2 and '"1,2,3" is not 4 comma-separated integers' in run.stderr
    run = run_module("read", capture)
    assert run.returncode == 2 and "--point" in run.stderr
    run = run_module("read", tmp_path / "none.png", "--point", "1,1")
    assert run.returncode == 2 and "none.png: no such file" in run.stderr
    run = run_module("read", capture, DATA / "too-small.png", "--point", "1,1")
    assert run.returncode == 2 and "too-small.png is " in run.stderr and ", but " in run.stderr
    (tmp_path / "broken.png").write_bytes(b"\x89PNG not really")
    run = run_module("read", tmp_path / "broken.png", "--point", "1,1")
    assert run.returncode == 2 and "broken.png: cannot read the image" in run.stderr
    # The library judges the reference height, as it does for the tool: -1 is its answer.
    run = run_module("read", capture, "--point", "1,1", "--reference-height", "-1", "--json")
    assert run.returncode == 3 and '"return_code":-1,' in run.stdout
    assert '"outcome":"error: the library rejected the arguments"' in run.stdout


# --- The loader's Windows path, as far as it can be tried off Windows: the names it looks for,
# and what it says of a library built for another system or architecture.

def pe_file(path, machine):
    """The headers of a Windows DLL for `machine` (the PE machine code), and nothing else."""
    header = bytearray(0x80)
    header[:2] = b"MZ"
    header[0x3C:0x40] = (0x40).to_bytes(4, "little")
    header[0x40:0x44] = b"PE\0\0"
    header[0x44:0x46] = machine.to_bytes(2, "little")
    path.write_bytes(bytes(header))
    return path


def test_windows_looks_for_the_dll_by_its_name():
    assert quorvel_ocr._file_names("win32") == ["quorvel_ocr_ffi.dll"]
    assert quorvel_ocr._file_names("linux") == ["libquorvel_ocr_ffi.so", "libquorvel_ocr_ffi.so.1"]


@pytest.mark.parametrize(
    "machine, system, python_machine, bits, message",
    [
        (0x8664, "linux", "x86_64", 64, "a Windows x86-64 library, but this Python is Linux (ELF) x86-64"),
        (0x014C, "win32", "AMD64", 64, "a Windows x86 library, but this Python is Windows x86-64"),
        (0x8664, "win32", "AMD64", 32, "a Windows x86-64 library, but this Python is Windows x86"),
        (0xAA64, "win32", "AMD64", 64, "a Windows ARM64 library, but this Python is Windows x86-64"),
        (0x8664, "win32", "AMD64", 64, None),  # the right DLL: the loader's own words alone
    ],
)
def test_a_library_for_another_system_or_architecture_is_named_so(
        tmp_path, monkeypatch, machine, system, python_machine, bits, message):
    dll = pe_file(tmp_path / "quorvel_ocr_ffi.dll", machine)
    monkeypatch.setattr(sys, "platform", system)
    monkeypatch.setattr(quorvel_ocr.platform, "machine", lambda: python_machine)
    monkeypatch.setattr(quorvel_ocr.ctypes, "sizeof", lambda _: bits // 8)
    said = quorvel_ocr._load_failure(str(dll), OSError("[WinError 193] %1 is not a valid Win32 application"))
    assert said == (f"{message} ([WinError 193] %1 is not a valid Win32 application)" if message
                    else "[WinError 193] %1 is not a valid Win32 application")


def test_loading_a_windows_dll_here_names_the_file_and_its_architecture(tmp_path, monkeypatch):
    if not sys.platform.startswith("linux") or quorvel_ocr._this_python()[1] != "x86-64":
        pytest.skip("the message is written for an x86-64 Linux Python")
    dll = pe_file(tmp_path / "quorvel_ocr_ffi.dll", 0x8664)
    with pytest.raises(OSError) as raised:
        quorvel_ocr.load_library(str(dll))
    assert str(raised.value).startswith(
        "a Windows x86-64 library, but this Python is Linux (ELF) x86-64 (")
    assert str(dll) in str(raised.value)  # the loader's own words name the file
