#!/usr/bin/env python3
"""What reading a trace costs: the CPU of `kpz-trace summary` (text and
--json) on the trace of a whole download against `wc -l` on the same file,
run one after the other, the best of several runs of each, so that the ratio
holds on any host. The trace is made by kpz in fast mode, or given.

    bench/trace_read_cost.py --build build
    bench/trace_read_cost.py --build build --trace line.trace --runs 21
    bench/trace_read_cost.py --build build --instructions

With --instructions, callgrind (valgrind needed) counts the instructions of
`kpz-trace summary` a line instead: all of them, and those of reading the
trace (the reads and the lines parsed: readTrace without the analysis it
feeds) and those of working out the stages and figures from the frames as they
come (SessionSummaries::frame and what it calls). The counts repeat exactly.

A measurement, not a test: the ratio is the figure; the seconds depend on the host.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from cpu_time import cpu_seconds



def measure(trace, reader, runs, cwd):
    commands = {
        "wc -l": ["wc", "-l", str(trace)],
        "kpz-trace summary": [str(reader), "summary", str(trace)],
        "kpz-trace summary --json": [str(reader), "summary", str(trace), "--json"],
    }
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            times[name].append(cpu_seconds(command, cwd))
    best = {name: min(values) for name, values in times.items()}
    lines = sum(1 for _ in trace.open("rb"))
    print(f"{trace.name}: {lines} lines, best of {runs} CPU seconds each")
    for name, seconds in best.items():
        ratio = seconds / best["wc -l"] if best["wc -l"] > 0 else float("inf")
        print(f"  {name:26} {seconds:.4f} s  ratio {ratio:.2f}")


def instructions(trace, reader, cwd, toggle=None):
    """The instructions callgrind counts in `kpz-trace summary` (within `toggle`)."""
    out = pathlib.Path(cwd) / "callgrind.out"
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
    if toggle:
        command.append(f"--toggle-collect={toggle}")
    run = subprocess.run(command + [str(reader), "summary", str(trace)], cwd=cwd,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"callgrind failed ({run.returncode}):\n{run.stderr[-2000:]}")
    totals = re.search(r"^totals:\s+(\d+)", out.read_text(), re.MULTILINE)
    if totals is None:
        sys.exit("callgrind wrote no totals")
    return int(totals.group(1))


def count_instructions(trace, reader, cwd):
    lines = sum(1 for _ in trace.open("rb"))
    whole = instructions(trace, reader, cwd)
    analysis = instructions(trace, reader, cwd, "kpz::trace::SessionSummaries::frame*")
    reading = instructions(trace, reader, cwd, "kpz::trace::readTrace*") - analysis
    print(f"{trace.name}: {lines} lines, instructions of kpz-trace summary (callgrind)")
    print(f"  in all                     {whole:>12,}  {whole / lines:7.1f} a line")
    print(f"  reading the trace          {reading:>12,}  {reading / lines:7.1f} a line")
    print(f"  the stages and figures     {analysis:>12,}  {analysis / lines:7.1f} a line")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the build directory")
    parser.add_argument("--trace", type=pathlib.Path, help="a trace to read (else one is made)")
    parser.add_argument("--rate", type=int, default=115200, help="bit/s of the download (115200)")
    parser.add_argument("--runs", type=int, default=11, help="runs of each (11)")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions a line with callgrind instead")
    args = parser.parse_args()
    reader = (args.build / "kpz-trace").resolve()
    if not reader.exists():
        sys.exit(f"no kpz-trace in {args.build}")

    with tempfile.TemporaryDirectory(prefix="kpz-trace-read-") as scratch:
        work = pathlib.Path(scratch)
        trace = args.trace.resolve() if args.trace else work / "line.trace"
        if not args.trace:
            kpz = (args.build / "kpz").resolve()
            if not kpz.exists():
                sys.exit(f"no kpz in {args.build}")
            cpu_seconds([str(kpz), "--fast", "/q", f"/b={args.rate}", f"--trace={trace}"], work)
        if args.instructions:
            if shutil.which("valgrind") is None:
                sys.exit("valgrind is not installed")
            count_instructions(trace, reader, work)
        else:
            measure(trace, reader, args.runs, work)


if __name__ == "__main__":
    main()
