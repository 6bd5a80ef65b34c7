"""A batch beyond one machine: a manifest's readings mapped over a Dask cluster.

    python -m quorvel_ocr batch MANIFEST --scheduler ADDRESS|local:N [-o OUT]

The manifest is split into parts; each part is one task, in which a worker runs the command-line
tool carried in the package (`quorvel-ocr batch MANIFEST --first F --count C --jobs 1`) in the
folder the batch was started from. The parts' lines, joined in order, are the lines
`quorvel-ocr batch MANIFEST` writes, byte for byte, errors included. Every worker must see the
manifest and the captures under the same paths (one machine, or a shared file system) and have
this package installed. Needs Dask's `distributed` (Debian: python3-dask, python3-distributed).
"""

from __future__ import annotations

import math
import os
import subprocess
from typing import Any, List, Optional, TextIO, Tuple

from . import tool_path

# Parts per worker: enough that a slow part does not leave the others idle at the end, few
# enough that starting the tool for each costs nothing next to its readings.
PARTS_PER_WORKER = 4


def count_entries(manifest: str) -> int:
    """The manifest's entries as the tool counts them: its lines with more than blanks."""
    with open(manifest, encoding="utf-8", errors="replace", newline="\n") as file:
        return sum(1 for line in file if line.rstrip("\n").strip(" \t\r"))


def parts(entries: int, workers: int) -> List[Tuple[int, int]]:
    """(first, count) of the parts a batch of `entries` is split into for `workers`."""
    if entries == 0:
        return []
    size = math.ceil(entries / min(entries, max(1, workers) * PARTS_PER_WORKER))
    return [(first, min(size, entries - first)) for first in range(0, entries, size)]


def read_part(manifest: str, first: int, count: int, folder: str) -> Tuple[int, str]:
    """One part, on a worker: (the tool's exit code, its JSON Lines). 3 means that some call
    failed, as for the whole batch; anything but 0 and 3 raises RuntimeError with its message."""
    run = subprocess.run([tool_path(), "batch", manifest, "--first", str(first), "--count",
                          str(count), "--jobs", "1"], cwd=folder, capture_output=True, text=True,
                         encoding="utf-8")
    if run.returncode not in (0, 3):
        raise RuntimeError(f"quorvel-ocr batch exited with {run.returncode}: {run.stderr.strip()}")
    return run.returncode, run.stdout


def _client(scheduler: str) -> Any:
    """A client of the cluster at `scheduler`, or of a cluster of its own on this machine for
    local:N (closed with the client)."""
    from distributed import Client

    if scheduler.startswith("local:"):
        workers = scheduler[len("local:"):]
        if not workers.isdigit() or int(workers) < 1:
            raise ValueError(f"--scheduler {scheduler}: local:N needs a number of workers, 1 or "
                             f"more")
        # One process per worker, one thread each: the tool runs one reading at a time.
        # On the loopback address alone, without the dashboard's web server.
        return Client(n_workers=int(workers), threads_per_worker=1,  # type: ignore[no-untyped-call]
                      processes=True, host="127.0.0.1", dashboard_address=None)
    return Client(scheduler)  # type: ignore[no-untyped-call]


def run(manifest: str, scheduler: str, output: Optional[TextIO]) -> int:
    """Reads the manifest on the cluster at `scheduler` (or local:N) and writes its JSON Lines to
    `output` in order; returns 0, or 3 when some call failed (as `quorvel-ocr batch` does)."""
    if not os.path.isfile(manifest):
        raise FileNotFoundError(f"{manifest}: no such file")
    with _client(scheduler) as client:
        return read_manifest(client, manifest, output)


def read_manifest(client: Any, manifest: str, output: Optional[TextIO]) -> int:
    """Reads the manifest with a Dask client, as `run` does, paths taken from this folder."""
    folder = os.getcwd()
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    futures = [client.submit(read_part, manifest, first, count, folder, pure=False)
               for first, count in parts(count_entries(manifest), workers)]
    code = 0
    for future in futures:  # in order: each part's lines follow the part before
        part_code, lines = future.result()
        code = max(code, part_code)
        if output is not None:
            output.write(lines)
    return code
