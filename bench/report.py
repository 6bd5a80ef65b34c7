#!/usr/bin/python3
"""Turns the benchmark results into docs/benchmarks.md and the data of its plot.

    report.py RESULTS_DIR CAPTURES_DIR OUT.md SCALING.dat [EVAL_RESULTS]

RESULTS_DIR holds read.json, ink.json, classify.json, memory.json (Google Benchmark's JSON
output), repeat.txt and repeat-fresh.txt (bench/read_repeat's lines, one process per capture,
without and with --fresh) and callgrind.out.* (one dump per capture from read_count under
callgrind). EVAL_RESULTS, when
given, is the results.jsonl of a whole evaluation run with Tesseract (scripts/eval)."""

import datetime
import json
import re
import subprocess
import sys
from pathlib import Path


def load(path):
    with open(path) as f:
        return json.load(f)


def rows(results):
    """The runs of a benchmark program; with repetitions, the median of each benchmark under its
    own name."""
    runs = results["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    if not medians:
        return [b for b in runs if b.get("run_type", "iteration") == "iteration"]
    for b in medians:
        b["name"] = b["run_name"]
    return medians


def ms(b):
    """CPU time in ms: on a shared machine the elapsed time also counts the waits for a core,
    while the process's CPU time counts the work."""
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["cpu_time"] * factor


def ns_per_pixel(b):
    """The per-pixel counter, which Google Benchmark writes in seconds."""
    return b.get("ns/pixel", 0) * 1e9


# The headings of the sections this script writes; every other section of the file was written
# by hand and is kept.
GENERATED_SECTIONS = ("Whole frame against one pass over the pixels", "Wall time and page faults",
                      "Whole call", "Stages",
                      "Region size", "Instruction counts", "Before and after",
                      "Image conditioning on drawn planes", "Classification (`bench/classify_bench`)",
                      "Rerun")


def hand_sections(path):
    """The sections of the existing file that this script does not write, in their order."""
    if not path.exists():
        return []
    parts = re.split(r"(?m)^(?=## )", path.read_text())
    return [part.rstrip("\n") + "\n" for part in parts[1:]
            if not part[3:].startswith(GENERATED_SECTIONS)]


def callgrind_counts(results_dir):
    """(capture name, instructions) of every dump read_count made."""
    counts = []
    for dump in sorted(results_dir.glob("callgrind.out*")):
        name = total = None
        for line in dump.read_text(errors="replace").splitlines():
            match = re.match(r"desc: Trigger: Client Request: (.+)", line)
            if match:
                name = match.group(1).strip()
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
        if name and total is not None:
            counts.append((name, total))
    return counts


def repeat_lines(path):
    """capture name -> (best ms, median ms, page faults per call) from read_repeat's lines."""
    figures = {}
    if not path.exists():
        return figures
    for line in path.read_text().splitlines():
        match = re.match(r"(\S+): .*\| \d+ calls: best ([\d.]+) ms, median ([\d.]+) ms, "
                         r"([\d.]+) minor page faults per call", line)
        if match:
            figures[match.group(1)] = tuple(float(v) for v in match.group(2, 3, 4))
    return figures


def main():
    results_dir, captures_dir, out_md, scaling_dat = map(Path, sys.argv[1:5])
    eval_results = Path(sys.argv[5]) if len(sys.argv) > 5 else None
    read = load(results_dir / "read.json")
    ink = load(results_dir / "ink.json")
    classify = load(results_dir / "classify.json")
    memory = load(results_dir / "memory.json")
    listing = {c["name"]: c for c in load(captures_dir / "bench.json")}
    context = read["context"]
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()

    md = []
    md.append("# Benchmarks\n")
    md.append(f"Made by `scripts/bench` at commit `{commit}` on "
              f"{datetime.date.today().isoformat()}: {context.get('num_cpus')} × "
              f"{context.get('mhz_per_cpu')} MHz, the `release` preset (GCC, -O3). "
              "Speed is judged by wall time per call (`bench/read_repeat`, section wall time and "
              "page faults), and two builds by whole processes in turn; page faults per call and "
              "instruction counts are kept beside it, to explain it. The machine is shared, so "
              "the Google Benchmark tables give CPU time of the process, and figures of one run "
              "are compared as ratios.\n")
    md.append("Captures: `eval/make_corpus.py --bench` draws UI screens with real text "
              "(Liberation Sans, FreeType through Pillow), the number `#` + 5 digits near the "
              "middle, the point on it; a screen densely covered with glyph-sized marks, bare and "
              "inside a frame; and a screen tiled from small UI scenes in the evaluation's faces:\n")
    md.append("| capture | size | reference height | what is on it |\n|---|---|---:|---|")
    describe = {
        "ui-1080": "dark panels, ~50 pieces of UI text and icons, text 18 px/em",
        "ui-1440": "gradient, UI text, text 24 px/em",
        "noisy-2160": "texture and JPEG artefacts, text 36 px/em",
        "screen-2160": "dark panels, ~130 pieces of UI text and icons, text 36 px/em",
        "dense-1080": "~23 000 small bright marks of a glyph's size, one per 10 × 9 pixels, no number",
        "framed-1080": "the marks of dense-1080 inside a thin bright frame (one component around "
                       "them all)",
        "tiles-1080": "nine 640 × 360 UI scenes: bordered panels with title bars, labels, "
                      "\"word: number\" lines, buttons and \"#number\" text in mixed faces",
        "scenes-1080": "nine other UI scenes like those of tiles-1080, read as a host reading a "
                       "whole screen passes it: no reference height (the frame's height decides)",
    }
    for name, c in listing.items():
        size = "3840 × 2160" if name == "screen-2160" else "1920 × 1080"
        md.append(f"| {name} | {size} | {c['reference_height']} | {describe.get(name, '')} |")
    md.append("")

    # Goals: the whole frame against a brightness pass of the same frame, in the same run.
    by_name = {b["name"]: b for b in rows(read)}
    names = [n for n in listing if n != "screen-2160"]
    md.append("## Whole frame against one pass over the pixels\n")
    md.append("The whole call on a 1920 × 1080 capture, and the same capture's brightness plane "
              "alone (one pass that reads every pixel and writes its brightness), measured in the "
              "same run; the ratio is the whole reading in brightness passes. Splitting's "
              "classifications are counted with the time of one `classify` on that capture, and "
              "of one classification as the reading asks for it (a guess that the bounds show "
              "cannot reach the acceptance level is only screened).\n")
    md.append("| capture | whole call ms | brightness pass ms | brightness passes | "
              "classify calls | repeated boxes | µs per classify | µs as the reading asks |\n"
              "|---|---:|---:|---:|---:|---:|---:|---:|")
    whole = {}
    passes = {}
    for n in names:
        call = by_name.get(f"Read/{n}/whole")
        bright = by_name.get(f"Stage/{n}/1-brightness")
        calls = by_name.get(f"Classify/{n}")
        screened = by_name.get(f"ClassifyInReading/{n}", {}).get("time/call")
        if not (call and bright and calls):
            continue
        whole[n] = ms(call)
        passes[n] = ms(call) / ms(bright)
        md.append(f"| {n} | {ms(call):.2f} | {ms(bright):.3f} | {ms(call) / ms(bright):.1f} | "
                  f"{int(calls['calls'])} | {int(calls['repeated'])} | "
                  f"{calls['time/call'] * 1e6:.2f} | "
                  f"{f'{screened * 1e6:.2f}' if screened else 'not measured'} |")
    md.append("")
    noisy_ratio = None
    if "noisy-2160" in whole and "ui-1080" in whole:
        noisy_ratio = whole["noisy-2160"] / whole["ui-1080"]
        md.append(f"Noisy texture against text-like capture of the same size: "
                  f"{noisy_ratio:.2f} × (noisy-2160 / ui-1080).\n")
    peaks = [(b["name"], b.get("peak_MB", 0.0)) for b in rows(memory)]
    if peaks:
        md.append("Peak heap memory of one call on a drawn 1920 × 1080 capture (`bench/memory_bench`, "
                  "every allocation counted): " +
                  ", ".join(f"{name.split('/')[-1]} {mb:.1f} MB" for name, mb in peaks) + ".\n")

    tesseract_ratio = None
    # Against Tesseract, from the evaluation's own run of both readers on the same cases.
    if eval_results and eval_results.exists():
        times = {"library": [], "tesseract": []}
        for line in eval_results.read_text().splitlines():
            case = json.loads(line)
            for reader in times:
                if reader in case:
                    times[reader].append(case[reader]["ms"])
        if times["library"] and times["tesseract"]:
            median = {r: sorted(t)[len(t) // 2] for r, t in times.items()}
            stamp = datetime.date.fromtimestamp(eval_results.stat().st_mtime).isoformat()
            tesseract_ratio = median["tesseract"] / median["library"]
            md.append(f"Per-call median on the evaluation corpus ({len(times['library'])} cases, "
                      f"`scripts/eval` on {stamp}, both readers in the same run, elapsed time): "
                      f"{median['library']:.3f} ms against Tesseract's {median['tesseract']:.1f} ms, "
                      f"{median['tesseract'] / median['library']:.0f} times faster.\n")

    # Marks inside a frame against the same marks bare: the frame must not make every mark
    # cost more.
    framed_ratio = None
    if "framed-1080" in whole and "dense-1080" in whole:
        framed_ratio = whole["framed-1080"] / whole["dense-1080"]
        md.append(f"Marks inside a frame against the same marks bare: {framed_ratio:.2f} × "
                  "(framed-1080 / dense-1080).\n")
    classify_us = by_name.get("Classify/ui-1080", {}).get("time/call")
    goals = [("`ui-1080` whole frame in ≤ 12 brightness passes", passes.get("ui-1080"),
              lambda v: v <= 12, lambda v: f"{v:.1f} passes"),
             ("`classify` ≤ 3 µs per call on `ui-1080`",
              classify_us * 1e6 if classify_us else None, lambda v: v <= 3,
              lambda v: f"{v:.2f} µs"),
             ("marks inside a frame ≤ 1.2 × the same marks bare", framed_ratio,
              lambda v: v <= 1.2, lambda v: f"{v:.2f} ×"),
             ("per-call median ≥ 150 × faster than Tesseract", tesseract_ratio,
              lambda v: v >= 150, lambda v: f"{v:.0f} ×"),
             ("a noisy texture ≤ 2 × a text-like capture of the same size", noisy_ratio,
              lambda v: v <= 2, lambda v: f"{v:.2f} ×"),
             ("peak memory of one call ≤ 32 MB at 1080p",
              max((mb for _, mb in peaks), default=None), lambda v: v <= 32,
              lambda v: f"{v:.1f} MB")]
    repeat = repeat_lines(results_dir / "repeat.txt")
    fresh = repeat_lines(results_dir / "repeat-fresh.txt")
    goals.insert(1, ("`scenes-1080` whole frame in ≤ 12 brightness passes", passes.get("scenes-1080"),
                     lambda v: v <= 12, lambda v: f"{v:.1f} passes"))
    goals.append(("page faults of one `scenes-1080` call ≤ 600, large blocks from the system",
                  fresh.get("scenes-1080", (None, None, None))[2], lambda v: v <= 600,
                  lambda v: f"{v:.0f}"))
    md.append("| goal | this run | met |\n|---|---:|---|")
    for goal, value, met, show in goals:
        if value is None:
            md.append(f"| {goal} | not measured | |")
        else:
            md.append(f"| {goal} | {show(value)} | {'yes' if met(value) else 'no'} |")
    md.append("")

    # What the host pays: the judge of speed.
    md.append("## Wall time and page faults\n")
    md.append("The judge of speed: the wall time of a call as a host sees it. `bench/read_repeat` "
              "reads each capture over the whole frame, once for the one-time initialisation and "
              "then the counted calls, each capture in a process of its own; best and median wall "
              "time of the calls and the minor page faults per call (`getrusage`). With glibc's "
              "allocator as it is, a process that has once released a large block keeps such "
              "memory, so repeated calls fault little; with `--fresh` every block of 512 KiB or "
              "more comes from the system and goes back to it, as on Windows, where the pages of "
              "a fresh block are faulted in, zeroed, on every call. A 1920 × 1080 plane is 507 "
              "pages. Instruction counts (below) are steadier between runs but see neither faults "
              "nor copies of megabytes as the time they take.\n")
    md.append("| capture | best ms | median ms | faults per call | fresh: best ms | "
              "fresh: median ms | fresh: faults per call |\n|---|---:|---:|---:|---:|---:|---:|")
    for name in listing:
        if name in repeat or name in fresh:
            a = repeat.get(name, (float("nan"),) * 3)
            b = fresh.get(name, (float("nan"),) * 3)
            md.append(f"| {name} | {a[0]:.2f} | {a[1]:.2f} | {a[2]:.0f} | {b[0]:.2f} | "
                      f"{b[1]:.2f} | {b[2]:.0f} |")
    md.append("")

    # Whole call.
    md.append("## Whole call\n")
    md.append("`quorvel_ocr_read` on one capture: the whole capture as the region, and a "
              "600 × 80 region around the point (a row of a UI).\n")
    md.append("| capture | region | CPU ms per call | ns per pixel | status |\n|---|---|---:|---:|---:|")
    for b in rows(read):
        parts = b["name"].split("/")
        if parts[0] != "Read":
            continue
        md.append(f"| {parts[1]} | {parts[2]} | {ms(b):.3f} | {ns_per_pixel(b):.2f} | "
                  f"{int(b.get('status', -1))} |")
    md.append("")

    # Stages.
    md.append("## Stages\n")
    md.append("Each stage of the reading alone on the whole capture (the brightness plane of "
              "the boundary, then the stages of the core in the order the data flows), with the "
              "inputs the previous stages made.\n")
    stages = {}
    for b in rows(read):
        parts = b["name"].split("/")
        if parts[0] == "Stage":
            stages.setdefault(parts[2], {})[parts[1]] = b
    md.append("| stage | " + " | ".join(f"{n} ms" for n in names) + " | " +
              " | ".join(f"{n} ns/pixel" for n in names) + " |")
    md.append("|---|" + "---:|" * (2 * len(names)))
    for stage in sorted(stages):
        cells = [f"{ms(stages[stage][n]):.3f}" if n in stages[stage] else "" for n in names]
        cells += [f"{ns_per_pixel(stages[stage][n]):.2f}" if n in stages[stage] else ""
                  for n in names]
        md.append(f"| {stage[2:]} | " + " | ".join(cells) + " |")
    md.append("")

    # Scaling.
    md.append("## Region size\n")
    md.append("The whole call on regions from 100 × 50 to 3840 × 2160 centred on the number of "
              "the 3840 × 2160 screen. The time per pixel should stay flat: nothing in the "
              "reading grows faster than the region.\n")
    md.append("![ns per pixel over region size](benchmarks-scaling.png)\n")
    md.append("| region | pixels | ms per call | ns per pixel |\n|---|---:|---:|---:|")
    lines = []
    for b in rows(read):
        parts = b["name"].split("/")
        if parts[0] != "Scaling":
            continue
        w, h = map(int, parts[1].split("x"))
        md.append(f"| {w} × {h} | {w * h} | {ms(b):.3f} | {ns_per_pixel(b):.2f} |")
        lines.append(f"{parts[1]} {w * h} {ns_per_pixel(b):.4f} {ms(b):.4f}")
    scaling_dat.write_text("\n".join(lines) + "\n")
    md.append("")

    # Instruction counts.
    counts = callgrind_counts(results_dir)
    md.append("## Instruction counts\n")
    md.append("One `quorvel_ocr_read` of the whole capture, after a first call that did the "
              "one-time initialisation, counted by `valgrind --tool=callgrind` "
              "(`bench/read_count`). These are stable between runs: compare commits by them.\n")
    md.append("| capture | instructions | per pixel |\n|---|---:|---:|")
    for name, total in counts:
        size = 3840 * 2160 if name == "screen-2160" else 1920 * 1080
        md.append(f"| {name} | {total:,} | {total / size:.1f} |")
    md.append("")

    # Counts of earlier commits, kept by hand in bench/instructions.tsv.
    history = Path(__file__).with_name("instructions.tsv")
    if history.exists():
        records = [line.split("\t") for line in history.read_text().splitlines()
                   if line and not line.startswith("#")]
        captures = [name for name, _ in counts]
        md.append("Earlier commits, from `bench/instructions.tsv` (millions of instructions):\n")
        md.append("| commit | what | " + " | ".join(captures) + " |")
        md.append("|---|---|" + "---:|" * len(captures))
        for commit_id, what, *values in records:
            md.append(f"| `{commit_id}` | {what} | " + " | ".join(values) + " |")
        md.append(f"| `{commit}` | this run | " +
                  " | ".join(f"{total / 1e6:.1f}" for _, total in counts) + " |")
        md.append("")

    # Whole-process comparisons of two builds, kept by hand in bench/before-after.tsv.
    comparison = Path(__file__).with_name("before-after.tsv")
    if comparison.exists():
        lines = comparison.read_text().splitlines()
        notes = [line[1:].strip() for line in lines if line.startswith("#")]
        records = [line.split("\t") for line in lines if line and not line.startswith("#")]
        md.append("## Before and after\n")
        md.append(" ".join(notes) + "\n")
        md.append("| capture | reads per run | before: CPU s per run | after: CPU s per run | "
                  "after / before (median of pairs) | min … max |\n|---|---:|---:|---:|---:|---|")
        for name, reads, before, after, ratio, low, high in records:
            md.append(f"| {name} | {reads} | {before} | {after} | {ratio} | {low} … {high} |")
        md.append("")

    # Sections written by hand (what was tried, how a change was measured) stay as they were.
    md.extend(hand_sections(Path(out_md)))
    # The older benchmarks.
    md.append("## Image conditioning on drawn planes (`bench/ink_bench`)\n")
    md.append("| benchmark | ms | ns per pixel |\n|---|---:|---:|")
    for b in rows(ink):
        md.append(f"| {b['name']} | {ms(b):.3f} | {ns_per_pixel(b):.2f} |")
    md.append("")
    md.append("## Classification (`bench/classify_bench`)\n")
    md.append("| benchmark | µs per call |\n|---|---:|")
    for b in rows(classify):
        md.append(f"| {b['name']} | {ms(b) * 1000:.2f} |")
    md.append("")
    md.append("## Rerun\n")
    md.append("```sh\nscripts/eval             # the evaluation with Tesseract, for the ratio above\n"
              "scripts/bench            # a few minutes; writes this file and the plot\n"
              "scripts/bench --quick    # shorter runs\n"
              "build/release/bench/read_bench --captures=build/bench-captures "
              "--benchmark_filter=Scaling\n"
              "build/release/bench/ink_bench --benchmark_filter=BackgroundPlane   "
              "# path: 0 scalar, 1 SSE2, 2 AVX2\n"
              "build/release/bench/read_repeat build/bench-captures framed-1080 12 --fresh   "
              "# 12 calls in one process: wall time and page faults per call, large blocks from "
              "the system as on Windows; whole processes of two builds in turn time them against "
              "each other\n```\n")
    Path(out_md).write_text("\n".join(md))


if __name__ == "__main__":
    main()
