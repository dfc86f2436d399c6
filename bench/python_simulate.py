#!/usr/bin/env python3
"""Model.simulate(10000, seed=1) from Python against the C++ library drawing
the same years into memory (the suite's "10,000 years into memory" row), as
the median of interleaved pairs, so that a noisy machine moves both alike.

Usage: bench/python_simulate.py SUITE MODULE_DIR [PAIRS]
  SUITE       the benchmark suite (build/release/bench/ombrix_bench)
  MODULE_DIR  where the package ombrix is built (build/python/python)
"""

import json
import statistics
import subprocess
import sys
import tempfile
import time

suite, module_dir = sys.argv[1], sys.argv[2]
pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
sys.path.insert(0, module_dir)
import ombrix  # noqa: E402

ROW = "10,000 years into memory, MAP 500, seed 1:ombrix"


def library_seconds():
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([suite, "--benchmark_filter=^10,000 years into memory", "--benchmark_min_time=0.3",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = json.load(open(out.name))
    row = next(b for b in report["benchmarks"] if b["name"] == ROW)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[row["time_unit"]]
    return row["real_time"] * scale


def python_seconds(model, calls=5):
    """The mean of a few calls, as the suite's row is a mean of iterations."""
    start = time.perf_counter()
    for _ in range(calls):
        rain = model.simulate(10000, seed=1)
        del rain
    return (time.perf_counter() - start) / calls


model = ombrix.Model.from_map(500)
# One call first, as Google Benchmark runs its row before it times it: the
# allocator's first big block and the module's first pages are not the
# call's cost.
model.simulate(10000, seed=1)
ratios, ours, theirs = [], [], []
for _ in range(pairs):
    library = library_seconds()
    python = python_seconds(model)
    theirs.append(library)
    ours.append(python)
    ratios.append(python / library)
print(f"{'10,000 years, MAP 500, seed 1':40} {'ms':>10}")
print(f"{'C++ library into memory':40} {1e3 * statistics.median(theirs):10.2f}")
print(f"{'Python Model.simulate (one array, no copy)':40} {1e3 * statistics.median(ours):10.2f}")
print(f"{'ratio Python / C++ (median of pairs)':40} {statistics.median(ratios):10.3f}")
