"""Builds the package together with its own copy of the quorvel_ocr_ffi library and tool.

The metadata is in pyproject.toml; this file adds one step to the build: the project's CMake
build of the shared library and of the command-line tool quorvel-ocr (Release, the system's cmake
and compiler), from the checkout one folder above this one. The library is copied into the
package (quorvel_ocr/), the tool into quorvel_ocr/bin/ (`explain` and `batch` run it). The wheel
is then a platform wheel (py3-none-<platform>): it holds native code but no Python extension.

    python3 -m pip install --no-index --no-build-isolation ./python
    python3 -m pip wheel --no-deps --no-index --no-build-isolation -w dist ./python

QUORVEL_OCR_CMAKE_ARGS adds arguments to CMake's configure step, for example
-DQUORVEL_MODEL_SOURCE=FILE for a template table made from a host's own fonts (docs/model.md).

A wheel for another platform takes files built for it instead of building: QUORVEL_OCR_PREBUILT
names the folder that holds the library and the tool, QUORVEL_OCR_PLATFORM the wheel's platform
tag (scripts/package-windows makes the win_amd64 wheel from the cross-built DLL and tool so).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Tuple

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
NEEDS = ("building the package's library and tool needs CMake 3.25 or newer, Ninja or make, a C "
         "and C++20 compiler, and the tool's stb, CLI11, nlohmann-json and Boost headers (Debian: "
         "apt-get install cmake ninja-build g++ libstb-dev libcli11-dev nlohmann-json3-dev libboost1.74-dev)")

# The platform the wheel is for: this one, or the one whose files QUORVEL_OCR_PREBUILT holds.
PREBUILT = os.environ.get("QUORVEL_OCR_PREBUILT")
PLATFORM = os.environ.get("QUORVEL_OCR_PLATFORM") if PREBUILT else None
if PREBUILT and not PLATFORM:
    raise SetupError("QUORVEL_OCR_PREBUILT needs QUORVEL_OCR_PLATFORM, the wheel's platform tag "
                     "(for example win_amd64)")
if PLATFORM.startswith("win") if PLATFORM else sys.platform == "win32":
    LIBRARY_NAME, TOOL_NAME = "quorvel_ocr_ffi.dll", "quorvel-ocr.exe"
elif PLATFORM.startswith("macosx") if PLATFORM else sys.platform == "darwin":
    LIBRARY_NAME, TOOL_NAME = "libquorvel_ocr_ffi.dylib", "quorvel-ocr"
else:
    LIBRARY_NAME, TOOL_NAME = "libquorvel_ocr_ffi.so", "quorvel-ocr"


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
        raise SetupError(f"quorvel_ocr/__init__.py says version {version}, {lists} says "
                         f"{found.group(1)}: the package carries the project's one version")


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


def build_library(build_dir: Path, version: str) -> Tuple[Path, Path]:
    """Configures and builds the shared library and the tool in `build_dir`; returns their files."""
    _check_project(version)
    generator = _check_tools()
    cache = build_dir / "CMakeCache.txt"
    if cache.exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={PROJECT}\n" not in cache.read_text(
            encoding="utf-8", errors="replace"):
        shutil.rmtree(build_dir)  # configured for a checkout that has moved
    configure = ["cmake", "-S", str(PROJECT), "-B", str(build_dir), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEL_BUILD_TESTS=OFF",
                 "-DQUORVEL_BUILD_HOST_TEST=OFF", "-DQUORVEL_BUILD_CLI=ON",
                 *shlex.split(os.environ.get("QUORVEL_OCR_CMAKE_ARGS", ""))]
    build = ["cmake", "--build", str(build_dir), "--config", "Release", "--target", "quorvel_ocr_ffi",
             "quorvel-ocr"]
    if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        build += ["--parallel", str(os.cpu_count() or 1)]
    for step, command in (("configure", configure), ("build", build)):
        print(" ".join(shlex.quote(part) for part in command), flush=True)
        if subprocess.run(command).returncode != 0:
            raise ExecError(f"CMake could not {step} the quorvel_ocr_ffi library and tool (its "
                            f"output is above); {NEEDS}")
    built = []
    for target in ("quorvel_ocr_ffi", "quorvel-ocr"):
        location = build_dir / f"{target}-Release.path"
        if not location.exists():
            raise PlatformError(f"the build did not say where it put {target} ({location})")
        built.append(Path(location.read_text(encoding="utf-8").strip()).resolve())
    return built[0], built[1]


def prebuilt_files() -> Tuple[Path, Path]:
    """The library and the tool in QUORVEL_OCR_PREBUILT, built for QUORVEL_OCR_PLATFORM."""
    files = Path(PREBUILT) / LIBRARY_NAME, Path(PREBUILT) / TOOL_NAME
    for file in files:
        if not file.is_file():
            raise SetupError(f"QUORVEL_OCR_PREBUILT is {PREBUILT}, which holds no {file.name} "
                             f"for {PLATFORM}")
    return files


class build_py_with_library(build_py):
    """The package's Python files, and beside them the library and the tool built from the
    project (or taken from QUORVEL_OCR_PREBUILT)."""

    def run(self):
        super().run()
        if PREBUILT:
            _check_project(self.distribution.get_version())
            library, tool = prebuilt_files()
        else:
            temp = Path(self.get_finalized_command("build").build_temp)
            library, tool = build_library((temp if temp.is_absolute() else HERE / temp) / "cmake",
                                          self.distribution.get_version())
        # An editable install loads the package from this folder, so the files go here.
        package = HERE / "quorvel_ocr" if getattr(self, "editable_mode", False) else (
            Path(self.build_lib) / "quorvel_ocr")
        (package / "bin").mkdir(parents=True, exist_ok=True)
        # Never a file of another platform's build left behind by an earlier one.
        for stale in [*package.glob("*quorvel_ocr_ffi*"), *(package / "bin").iterdir()]:
            stale.unlink()
        for source, target, mode in ((library, package / LIBRARY_NAME, 0o644),
                                     (tool, package / "bin" / TOOL_NAME, 0o755)):
            shutil.copyfile(source, target)
            target.chmod(mode)
            print(f"copied {source} to {target}", flush=True)

    def get_outputs(self, include_bytecode=True):
        package = Path(self.build_lib) / "quorvel_ocr"
        return super().get_outputs(include_bytecode) + [
            str(package / LIBRARY_NAME), str(package / "bin" / TOOL_NAME)]


class bdist_platform_wheel(bdist_wheel or object):
    """A wheel for this platform, for any Python 3: native code, but no extension module."""

    def finalize_options(self):
        if PLATFORM:
            self.plat_name = PLATFORM
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return ("py3", "none", PLATFORM or super().get_tag()[2])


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
