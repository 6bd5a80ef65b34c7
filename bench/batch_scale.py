"""Throughput of a batch: `quorvel-ocr batch` in one process (one thread, then two) and the Dask
batch (`python -m quorvel_ocr batch`) on local clusters of one and two worker processes, on the
same manifest (the example and test captures, repeated); every output is compared line for line
with the one-process batch. The Dask rows give the reading alone and, apart, the cluster's start.
Prints a Markdown table for docs/scale.md.

    python3 bench/batch_scale.py [ENTRIES]     (with the package installed: its wheel carries
                                                the tool; ENTRIES default 2000)
"""

import io
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import quorvel_ocr
from quorvel_ocr import batch

ROOT = Path(__file__).resolve().parents[1]


def main() -> None:
    entries = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    cases = [{"captures": [str(p)], "point": [120, 40]} for p in sorted((ROOT / "examples").glob("*.png"))]
    cases += [{"captures": [str(p)], "point": [30, 30]}
              for p in sorted((ROOT / "ocr-ffi/tests/data").glob("*.png"))]
    with tempfile.TemporaryDirectory() as folder:
        manifest = str(Path(folder) / "manifest.jsonl")
        with open(manifest, "w") as file:
            for i in range(entries):
                file.write(json.dumps(cases[i % len(cases)]) + "\n")
        print(f"{entries} entries; {quorvel_ocr.tool_path()}\n")
        print("| how | processes | reading, s | entries/s | entries/s per process | start, s |")
        print("|---|---|---|---|---|---|")
        reference = None

        def row(name: str, processes: int, seconds: float, lines: str, start: str = "") -> None:
            nonlocal reference
            reference = lines if reference is None else reference
            assert lines == reference, f"{name} wrote other lines"
            print(f"| {name} | {processes} | {seconds:.2f} | {entries / seconds:.0f} | "
                  f"{entries / seconds / processes:.0f} | {start} |", flush=True)

        for jobs in (1, 2):
            started = time.perf_counter()
            run = subprocess.run([quorvel_ocr.tool_path(), "batch", manifest, "--jobs", str(jobs)],
                                 capture_output=True, text=True)
            row(f"quorvel-ocr batch --jobs {jobs}", 1 if jobs == 1 else 2,
                time.perf_counter() - started, run.stdout)
        for workers in (1, 2):
            started = time.perf_counter()
            with batch._client(f"local:{workers}") as client:
                start = time.perf_counter() - started
                started = time.perf_counter()
                output = io.StringIO()
                batch.read_manifest(client, manifest, output)
                row(f"Dask local:{workers}", workers, time.perf_counter() - started,
                    output.getvalue(), f"{start:.1f}")


if __name__ == "__main__":
    main()
