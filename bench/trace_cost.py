#!/usr/bin/env python3
"""What a trace costs: the CPU of a whole download in fast mode with --trace
against the same download without, run side by side, one after the other,
and the best of several runs of each, so that the ratio holds on any host.
The trace goes to a new file in a scratch directory each time, and to
/dev/null as well, which leaves out what the file system costs.

    bench/trace_cost.py --build build
    bench/trace_cost.py --build build --rate 57600 --runs 9

A measurement, not a test: the ratio is the figure; the seconds depend on the host.
"""

import argparse
import pathlib
import sys
import tempfile

from cpu_time import cpu_seconds



def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the build directory")
    parser.add_argument("--rate", type=int, default=115200, help="bit/s (115200)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each (7)")
    args = parser.parse_args()
    kpz = (args.build / "kpz").resolve()
    if not kpz.exists():
        sys.exit(f"no kpz in {args.build}")

    with tempfile.TemporaryDirectory(prefix="kpz-trace-cost-") as scratch:
        work = pathlib.Path(scratch)
        trace = work / "line.trace"
        plain = [str(kpz), "--fast", "/q", f"/b={args.rate}"]
        traced = plain + [f"--trace={trace}"]
        to_null = plain + ["--trace=/dev/null"]
        without, with_trace, with_null = [], [], []
        for _ in range(args.runs):
            trace.unlink(missing_ok=True)
            without.append(cpu_seconds(plain, work))
            with_trace.append(cpu_seconds(traced, work))
            with_null.append(cpu_seconds(to_null, work))
        lines = sum(1 for _ in trace.open("rb"))

    best_without, best_with, best_null = min(without), min(with_trace), min(with_null)
    print(f"kpz --fast /q /b={args.rate}, best of {args.runs} CPU seconds each")
    print(f"  without a trace            {best_without:.4f} s")
    print(f"  with --trace=FILE          {best_with:.4f} s  ({lines} lines)"
          f"  ratio {best_with / best_without:.2f}")
    print(f"  with --trace=/dev/null     {best_null:.4f} s"
          f"  ratio {best_null / best_without:.2f}")


if __name__ == "__main__":
    main()
