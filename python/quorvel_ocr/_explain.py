"""Why a number was read or refused: the command-line tool's `explain`, run by the package.

The library answers with one of seven codes and nothing more; the tool carried in the package
(quorvel_ocr/bin/) reads the captures again with the reading's trace and says which rule decided,
with what it measured, what the host could change, and draws what the reading saw. Running the
tool leaves the library the host loads exactly as it is.
"""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import (ERROR_NAMES, ArgumentError, Captures, InternalError, Reading, _as_buffer,
               _call_arguments, _packed_rows, tool_path)


@dataclass(frozen=True)
class Explanation:
    """What `quorvel-ocr explain` says of one reading.

    `reading` is the answer, as `read` gives it; `decided` the deciding step and rule: `step`,
    `rule` (a stable name), `reason` (in words), `values` (what it measured) and `glyphs` (the
    numbers of the glyphs it looked at); `advice` the changes to the call that lift the refusal,
    each {"parameter": "region" | "point" | "reference_height", "value": ..., "why": ...}; `png`
    the picture of what the reading saw (shown as the picture in a notebook); `trace` everything
    `quorvel-ocr explain --json` prints."""

    reading: Reading
    decided: Dict[str, Any]
    advice: List[Dict[str, Any]]
    png: bytes = field(repr=False)
    trace: Dict[str, Any] = field(repr=False)

    @property
    def outcome(self) -> str:
        """The tool's one-line outcome: "#48203 at 121,34 91x16", "refused: contested", ..."""
        return str(self.trace["outcome"])

    @property
    def reason(self) -> str:
        return str(self.decided.get("reason", ""))

    def _repr_png_(self) -> bytes:
        return self.png


def _reading(trace: Dict[str, Any]) -> Reading:
    status = int(trace["status"])
    if status == 1:
        digits = str(trace["outcome"]).split(" ", 1)[0].lstrip("#")
        box = trace["box"]
        return Reading(1, None, digits, (box[0], box[1], box[2], box[3]))
    if status == 2:
        code = int(trace["error_code"])
        return Reading(2, ERROR_NAMES.get(code, f"code {code}"), "", None)
    return Reading(0, None, "", None)


def _write_png(capture: Any, name: str, path: Path) -> None:
    """A capture given as pixels, written as the PNG file the tool reads (with Pillow)."""
    try:
        from PIL import Image  # type: ignore[import]  # no stubs in Debian 12
    except ImportError:
        raise ImportError(f"{name} is given as pixels; explain hands the tool a PNG file of them, "
                          "which needs Pillow (pip install Pillow, or Debian's python3-pil), or "
                          "pass the capture's file path") from None
    width, height, stride, buffer = _as_buffer(capture, name)
    row = width * 4
    data = _packed_rows(buffer, height, stride, row) if stride != row else buffer
    pixels = bytes(memoryview(data).cast("B")) if not hasattr(data, "tobytes") else data.tobytes()
    Image.frombuffer("RGBA", (width, height), pixels[:row * height], "raw", "BGRA", row, 1).save(
        path, format="PNG")


def explain(
    captures: Captures,
    point: Tuple[int, int],
    region: Optional[Tuple[int, int, int, int]] = None,
    reference_height: int = 0,
) -> Explanation:
    """Reads as `read` does and says why: the answer, the deciding rule, advice and the picture.

    `captures` as `read` takes them. Files are handed to the tool as they are named (so the trace
    names them so, relative to the working folder); captures given as pixels are written to
    temporary PNG files first (with Pillow), and the trace names those (capture-1.png, ...).

    Raises TypeError or ArgumentError (a ValueError) naming a wrong argument, ArgumentError when
    the tool cannot read a capture, FileNotFoundError when the tool is not installed, and
    InternalError when the tool fails otherwise."""
    checked_point, checked_region, height = _call_arguments(point, region, reference_height)
    items: Sequence[Any] = list(captures) if isinstance(captures, (list, tuple)) else [captures]
    if not 1 <= len(items) <= 8:
        raise ArgumentError(f"captures holds {len(items)}; the library reads one to eight")
    tool = tool_path()
    with tempfile.TemporaryDirectory(prefix="quorvel-explain-") as folder:
        files: List[str] = []
        for i, capture in enumerate(items):
            if isinstance(capture, (str, os.PathLike)):
                path = os.fspath(capture)
                if not os.path.isfile(path):
                    raise ArgumentError(f"captures[{i}]: {path}: no such file")
                files.append(path)
            else:
                written = Path(folder) / f"capture-{i + 1}.png"
                _write_png(capture, f"captures[{i}]", written)
                files.append(str(written))
        picture = Path(folder) / "explain.png"
        command = [tool, "explain", *files, f"--point={checked_point[0]},{checked_point[1]}",
                   f"--reference-height={height}", "--json", "-o", str(picture)]
        if checked_region is not None:
            command.append("--region=" + ",".join(str(v) for v in checked_region))
        run = subprocess.run(command, capture_output=True, text=True, encoding="utf-8")
        if run.returncode == 2:
            raise ArgumentError(run.stderr.strip() or f"{tool} explain exited with 2")
        if run.returncode != 0:
            raise InternalError(f"{tool} explain exited with {run.returncode}: "
                                f"{run.stderr.strip()}")
        trace: Dict[str, Any] = json.loads(run.stdout)
        png = picture.read_bytes()
    return Explanation(_reading(trace), trace["decided"], trace["advice"], png, trace)
