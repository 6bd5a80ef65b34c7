"""Builds the package together with its own copy of the quorvel_ocr_ffi library.

The metadata is in pyproject.toml; this file adds one step to the build: the project's CMake
build of the shared library (Release, the system's cmake and compiler), from the checkout one
folder above this one, whose library is copied into the package (quorvel_ocr/). The wheel is
then a platform wheel (py3-none-<platform>): it holds native code but no Python extension.

    python3 -m pip install --no-index --no-build-isolation ./python
    python3 -m pip wheel --no-deps --no-index --no-build-isolation -w dist ./python

QUORVEL_OCR_CMAKE_ARGS adds arguments to CMake's configure step, for example
-DQUORVEL_MODEL_SOURCE=FILE for a template table made from a host's own fonts (docs/model.md).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.errors import ExecError, PlatformError, SetupError

from setuptools import Command

try:  # setuptools 70.1 and newer carry bdist_wheel themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        bdist_wheel = None

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
CMAKE_MINIMUM = (3, 25)
NEEDS = ("building the package's library needs CMake 3.25 or newer, Ninja or make, and a C and "
         "C++20 compiler (Debian: apt-get install cmake ninja-build g++)")

if sys.platform == "win32":
    LIBRARY_NAME = "quorvel_ocr_ffi.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libquorvel_ocr_ffi.dylib"
else:
    LIBRARY_NAME = "libquorvel_ocr_ffi.so"


def _check_project(version: str):
    lists = PROJECT / "CMakeLists.txt"
    text = lists.read_text(encoding="utf-8") if lists.is_file() else ""
    found = re.search(r"project\(quorvel_ocr VERSION ([0-9.]+)", text)
    if found is None:
        raise SetupError(
            f"the package builds its library from the project's sources, one folder above "
            f"{HERE}, but {lists} is not the project's CMakeLists.txt. Install from a checkout of "
            f"the whole project (pip install ./python), not from a copy of python/ alone")
    if found.group(1) != version:
        raise SetupError(f"pyproject.toml says version {version}, {lists} says {found.group(1)}")


def _check_tools():
    """The CMake arguments that choose a generator; raises SetupError naming what is missing."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SetupError(f"cmake was not found on PATH: {NEEDS}")
    version_text = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"version (\d+)\.(\d+)", version_text)
    if found is None or tuple(map(int, found.groups())) < CMAKE_MINIMUM:
        raise SetupError(f"{cmake} is {version_text.splitlines()[0] if version_text else 'unknown'}: "
                         f"{NEEDS}")
    if sys.platform == "win32" or os.environ.get("CMAKE_GENERATOR"):
        return []  # Visual Studio finds its own compiler; a chosen generator is the user's
    compilers = {
        "C++": ("CXX", ["c++", "g++", "clang++"]),
        "C": ("CC", ["cc", "gcc", "clang"]),
    }
    for language, (variable, names) in compilers.items():
        chosen = os.environ.get(variable)
        candidates = [shlex.split(chosen)[0]] if chosen else names
        if not any(shutil.which(name) for name in candidates):
            where = f"${variable} ({chosen})" if chosen else ", ".join(names)
            raise SetupError(f"no {language} compiler was found (looked for {where} on PATH): "
                             f"{NEEDS}")
    if shutil.which("ninja"):
        return ["-G", "Ninja"]
    if shutil.which("make"):
        return ["-G", "Unix Makefiles"]
    raise SetupError(f"neither ninja nor make was found on PATH: {NEEDS}")


def build_library(build_dir: Path, version: str) -> Path:
    """Configures and builds the shared library in `build_dir`; returns the library file."""
    _check_project(version)
    generator = _check_tools()
    cache = build_dir / "CMakeCache.txt"
    if cache.exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={PROJECT}\n" not in cache.read_text(
            encoding="utf-8", errors="replace"):
        shutil.rmtree(build_dir)  # configured for a checkout that has moved
    configure = ["cmake", "-S", str(PROJECT), "-B", str(build_dir), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEL_BUILD_TESTS=OFF",
                 "-DQUORVEL_BUILD_HOST_TEST=OFF",
                 *shlex.split(os.environ.get("QUORVEL_OCR_CMAKE_ARGS", ""))]
    build = ["cmake", "--build", str(build_dir), "--config", "Release", "--target", "quorvel_ocr_ffi"]
    if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        build += ["--parallel", str(os.cpu_count() or 1)]
    for step, command in (("configure", configure), ("build", build)):
        print(" ".join(shlex.quote(part) for part in command), flush=True)
        if subprocess.run(command).returncode != 0:
            raise ExecError(f"CMake could not {step} the quorvel_ocr_ffi library (its output is "
                            f"above); {NEEDS}")
    location = build_dir / "quorvel_ocr_ffi-Release.path"
    if not location.exists():
        raise PlatformError(f"the build did not say where it put the library ({location})")
    return Path(location.read_text(encoding="utf-8").strip()).resolve()


class build_py_with_library(build_py):
    """The package's Python files, and beside them the library built from the project."""

    def run(self):
        super().run()
        temp = Path(self.get_finalized_command("build").build_temp)
        library = build_library((temp if temp.is_absolute() else HERE / temp) / "cmake",
                                self.distribution.get_version())
        # An editable install loads the package from this folder, so the library goes here.
        package = HERE / "quorvel_ocr" if getattr(self, "editable_mode", False) else (
            Path(self.build_lib) / "quorvel_ocr")
        package.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(library, package / LIBRARY_NAME)
        print(f"copied {library} to {package / LIBRARY_NAME}", flush=True)

    def get_outputs(self, include_bytecode=True):
        return super().get_outputs(include_bytecode) + [
            str(Path(self.build_lib) / "quorvel_ocr" / LIBRARY_NAME)]


class bdist_platform_wheel(bdist_wheel or object):
    """A wheel for this platform, for any Python 3: native code, but no extension module."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


class PlatformDistribution(Distribution):
    """Native code inside: installed where platform-specific files go (platlib)."""

    def has_ext_modules(self):
        return True


class no_wheel(Command):
    """Without the wheel package pip cannot build the package: say so, and how to get it."""

    user_options = []

    def initialize_options(self):
        pass

    def finalize_options(self):
        raise SetupError("building the package needs the wheel package: with --no-build-isolation "
                         "it comes from the environment (Debian: python3-wheel, seen by a virtual "
                         "environment made with --system-site-packages)")

    def run(self):
        pass


setup(distclass=PlatformDistribution, cmdclass={"build_py": build_py_with_library,
                "bdist_wheel": bdist_platform_wheel if bdist_wheel else no_wheel})
