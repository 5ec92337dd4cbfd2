#!/usr/bin/env python3
"""Instructions per frame of a whole simulated download: callgrind counts what
runQuietDownload executes (a quiet download in this process, as `kpz --fast
/q` runs it) and divides it by the frames put on the wire both ways. The count
repeats exactly from run to run and from host to host with the same build.

    bench/instructions_per_frame.py --build build
    bench/instructions_per_frame.py --build build --rate 57600 --top 20

--top N also prints the N source files that cost the most, per frame, from
callgrind_annotate (needs a build with debug information, as the default
preset's). A measurement, not a test.
"""

import argparse
import collections
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

TOGGLE = "kpz::bench::runQuietDownload*"


def measure(bench, rate, out):
    """Runs one download under callgrind; returns (instructions, frames)."""
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         f"--toggle-collect={TOGGLE}", str(bench),
         f"--benchmark_filter=^BM_OneDownload/{rate}/", "--benchmark_format=json"],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"callgrind failed ({run.returncode}):\n{run.stderr[-2000:]}")
    try:
        results = json.loads(run.stdout)["benchmarks"]
    except (json.JSONDecodeError, KeyError):
        results = []
    if len(results) != 1 or "error_message" in results[0]:
        sys.exit(f"no single download at {rate} bit/s: {results}")
    frames = int(results[0]["frames"])
    totals = re.search(r"^totals:\s+(\d+)", pathlib.Path(out).read_text(), re.MULTILINE)
    if totals is None or frames == 0:
        sys.exit("callgrind wrote no totals")
    return int(totals.group(1)), frames


def by_file(out, frames, top):
    """The source files that cost the most, in instructions per frame."""
    annotated = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", str(out)],
                               capture_output=True, text=True, check=True).stdout
    costs = collections.Counter()
    for line in annotated.splitlines():
        match = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(\S+?):", line)
        if match:
            path = re.sub(r".*/include_roots/[^/]+/", "", match.group(2))
            costs[path] += int(match.group(1).replace(",", ""))
    for path, cost in costs.most_common(top):
        print(f"    {cost / frames:8.1f}  {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the build directory")
    parser.add_argument("--rate", type=int, action="append",
                        help="bit/s, repeatable (57600 and 115200)")
    parser.add_argument("--top", type=int, default=0, help="files to list by cost (none)")
    args = parser.parse_args()
    bench = (args.build / "kpz-bench").resolve()
    if not bench.exists():
        sys.exit(f"no kpz-bench in {args.build} (configure with -DKPZ_BENCHMARKS=ON)")
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")

    with tempfile.TemporaryDirectory(prefix="kpz-ipf-") as scratch:
        for rate in args.rate or [57600, 115200]:
            out = pathlib.Path(scratch) / f"callgrind.{rate}"
            instructions, frames = measure(bench, rate, out)
            print(f"{rate:>6} bit/s: {instructions / frames:7.1f} instructions per frame "
                  f"({instructions:,} instructions, {frames:,} frames)")
            if args.top > 0:
                by_file(out, frames, args.top)


if __name__ == "__main__":
    main()
