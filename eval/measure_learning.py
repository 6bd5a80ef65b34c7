#!/usr/bin/python3
"""Measures tables learned from a UI's labelled captures against the built-in table.

    measure_learning.py UI_DIR... [--build DIR]

Each UI_DIR is one UI drawn by `make_gdi_corpus.py UI_DIR --renderer ... --ui FACE MODE --count
200` or by `make_corpus.py UI_DIR --ui FACE`. Its numbers 20-119 are the test; the tables are
learned (`quorvel-ocr learn --table`) from the first 5 numbers, from the first 20, and from 20 of
the other 100 (numbers 0-19 and 120-199) chosen one by one for the digits they show at sizes the
chosen ones do not yet show, as a host labels what `quorvel-ocr learn` says is missing. The cases'
boxes (corners x0, y0, x1, y1, inclusive) are written as labels' boxes [x, y, width, height]. Each
table is built into `quorvel-eval` (-DQUORVEL_MODEL_SOURCE) and read on the test; the built-in
table is read by build/release. Prints a Markdown row per UI: numbers read of those the rules
admit. Exits 1 if any table reads a number wrong (quorvel-eval --fail-on-wrong) or cannot be
learned.

Needs build/release (the release preset, whose quorvel-ocr learns).
"""

import argparse
import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LEARN = ROOT / "build" / "release" / "tools" / "cli" / "quorvel-ocr"
BUILTIN_EVAL = ROOT / "build" / "release" / "eval" / "quorvel-eval"
TEST = slice(20, 120)


def read_cases(ui):
    return [json.loads(line) for line in (ui / "cases.jsonl").read_text().splitlines() if line]


def write_cases(path, cases):
    path.write_text("".join(json.dumps(case) + "\n" for case in cases))
    return path


def write_labels(path, cases):
    """The cases as labels: their digits, and their corner boxes as [x, y, width, height]."""
    labels = []
    for case in cases:
        if "digits" not in case.get("expect", {}):
            continue
        label = {key: case[key] for key in ("id", "captures", "point", "region",
                                            "reference_height") if key in case}
        label["digits"] = case["expect"]["digits"]
        if "box" in case:
            x0, y0, x1, y1 = case["box"]
            label["box"] = [x0, y0, x1 - x0 + 1, y1 - y0 + 1]
        labels.append(label)
    return write_cases(path, labels)


def pairs(case):
    return {(case["text_px"], digit) for digit in case["expect"]["digits"]}


def covering(pool, count):
    """Numbers chosen one by one for the (size, digit) pairs the chosen ones do not show yet;
    when none adds one, the next in order."""
    chosen, shown, rest = [], set(), list(pool)
    while len(chosen) < count and rest:
        best = max(rest, key=lambda case: len(pairs(case) - shown))
        if not pairs(best) - shown:
            best = rest[0]
        chosen.append(best)
        rest.remove(best)
        shown |= pairs(best)
    return chosen


def read_admitted(evaluator, test, markdown):
    subprocess.run([str(evaluator), str(test), "--markdown", str(markdown), "--fail-on-wrong"],
                   check=True, stdout=subprocess.DEVNULL)
    found = re.search(r"numbers the rules admit: (\d+) of (\d+)", markdown.read_text())
    if not found:
        raise RuntimeError(f"{markdown}: no figure of the numbers the rules admit")
    read, admitted = int(found.group(1)), int(found.group(2))
    return f"{read} of {admitted} ({100 * read / admitted:.0f} %)" if admitted else "0 of 0"


def measure(ui, build):
    cases = read_cases(ui)
    if len(cases) < 200:
        raise RuntimeError(f"{ui}: {len(cases)} numbers, 200 needed (--count 200)")
    out = build / ui.name
    out.mkdir(parents=True, exist_ok=True)
    test = write_cases(ui / "test.jsonl", cases[TEST])
    trainings = {"first 5": cases[:5], "first 20": cases[:20],
                 "20 chosen": covering(cases[:20] + cases[120:], 20)}
    row = {}
    for name, training in trainings.items():
        tag = name.replace(" ", "-")
        manifest = write_labels(ui / f"train-{tag}.jsonl", training)
        model = out / f"model-{tag}.cpp"
        with open(out / f"learn-{tag}.txt", "w") as log:
            subprocess.run([str(LEARN), "learn", str(manifest), "--table", str(model),
                            "--check", str(write_labels(ui / "test-labels.jsonl", cases[TEST]))],
                           check=True, stdout=log)
        tree = build / f"eval-{tag}"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEL_BUILD_CLI=ON",
                        "-DQUORVEL_BUILD_EVAL=ON", "-DQUORVEL_BUILD_TESTS=OFF",
                        "-DQUORVEL_BUILD_HOST_TEST=OFF", f"-DQUORVEL_MODEL_SOURCE={model}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(tree), "--target", "quorvel-eval"], check=True,
                       stdout=subprocess.DEVNULL)
        row[name] = read_admitted(tree / "eval" / "quorvel-eval", test, out / f"report-{tag}.md")
    row["built-in"] = read_admitted(BUILTIN_EVAL, test, out / "report-built-in.md")
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("uis", type=Path, nargs="+")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "learn-measure")
    args = parser.parse_args()
    print("| UI | learned from the first 5 | the first 20 | 20 chosen | built-in table |")
    print("|---|--:|--:|--:|--:|")
    failed = False
    for ui in args.uis:
        try:
            row = measure(ui.resolve(), args.build.resolve())
        except (subprocess.CalledProcessError, RuntimeError) as failure:
            print(f"{ui}: {failure}", file=sys.stderr)
            failed = True
            continue
        print(f"| {ui.name} | {row['first 5']} | {row['first 20']} | {row['20 chosen']} | "
              f"{row['built-in']} |", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
