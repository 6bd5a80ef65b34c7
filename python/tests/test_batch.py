"""The batch on a Dask cluster: the lines quorvel-ocr batch writes, in parts over workers."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import quorvel_ocr
from quorvel_ocr import batch

from conftest import DATA

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize(
    "entries, workers, want",
    [
        (0, 2, []),
        (1, 2, [(0, 1)]),
        (5, 2, [(0, 1), (1, 1), (2, 1), (3, 1), (4, 1)]),
        (20, 2, [(0, 3), (3, 3), (6, 3), (9, 3), (12, 3), (15, 3), (18, 2)]),
        (16, 1, [(0, 4), (4, 4), (8, 4), (12, 4)]),
    ],
)
def test_a_batch_is_split_into_parts_covering_every_entry_once(entries, workers, want):
    assert batch.parts(entries, workers) == want


def test_entries_are_counted_as_the_tool_counts_them(tmp_path):
    manifest = tmp_path / "manifest.jsonl"
    manifest.write_bytes(b'{"a": 1}\n\n \t\r\n{"b": 2}\r\n{"c": 3}')
    assert batch.count_entries(str(manifest)) == 3


def test_the_batch_on_two_worker_processes_writes_the_tools_lines(tmp_path):
    pytest.importorskip("distributed")
    try:
        tool = quorvel_ocr.tool_path()
    except FileNotFoundError as error:
        pytest.skip(f"no command-line tool: {error}")
    # Paths relative to the manifest, absolute ones, several captures, a region, a missing file
    # and a blank line: every kind of line the tool writes.
    (tmp_path / "captures").mkdir()
    for path in [*EXAMPLES.glob("*.png"), *DATA.glob("*.png")]:
        (tmp_path / "captures" / path.name).write_bytes(path.read_bytes())
    entries = [{"captures": [f"captures/{p.name}"], "point": [30, 30]} for p in sorted(DATA.glob("*.png"))]
    entries += [
        {"captures": ["captures/capture.png", "captures/refused.png"], "point": [120, 40]},
        {"captures": [str(EXAMPLES / "panel.png")], "point": [64, 38], "region": [41, 19, 159, 43]},
        {"captures": ["captures/none.png"], "point": [1, 1]},
    ]
    lines = [json.dumps(entry) for entry in entries]
    lines.insert(3, "")
    manifest = tmp_path / "manifest.jsonl"
    manifest.write_text("\n".join(lines) + "\n")
    want = subprocess.run([tool, "batch", str(manifest)], capture_output=True, text=True)
    assert want.returncode == 3 and len(want.stdout.splitlines()) == len(entries)
    out = tmp_path / "out.jsonl"
    run = subprocess.run([sys.executable, "-m", "quorvel_ocr", "batch", str(manifest),
                          "--scheduler", "local:2", "-o", str(out)], capture_output=True, text=True)
    assert run.returncode == 3, run.stderr
    assert out.read_text() == want.stdout


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["nowhere.jsonl", "--scheduler", "local:2"], "nowhere.jsonl: no such file"),
        (["{manifest}", "--scheduler", "local:0"], "local:N needs a number of workers"),
        (["{manifest}", "--scheduler", "local:x"], "local:N needs a number of workers"),
    ],
)
def test_bad_batch_arguments_are_named(tmp_path, arguments, message):
    pytest.importorskip("distributed")
    manifest = tmp_path / "manifest.jsonl"
    manifest.write_text('{"captures": ["a.png"], "point": [1, 1]}\n')
    run = subprocess.run([sys.executable, "-m", "quorvel_ocr", "batch",
                          *[a.format(manifest=manifest) for a in arguments]],
                         capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 2 and message in run.stderr, run.stderr


def test_the_version_is_the_tools():
    run = subprocess.run([sys.executable, "-m", "quorvel_ocr", "--version"], capture_output=True,
                         text=True)
    assert run.returncode == 0 and run.stdout == f"quorvel-ocr {quorvel_ocr.__version__}\n"
    try:
        tool = quorvel_ocr.tool_path()
    except FileNotFoundError:
        return
    assert subprocess.run([tool, "--version"], capture_output=True, text=True).stdout == run.stdout
