#!/usr/bin/env python3
"""Real-time downloads over a pty: kpz against kpz-modem, as a user without
hardware runs them, and what each costs the host.

One download at the chosen rate (115200 bps unless told) prints its wall time,
the share of a core each program took (getrusage of the finished process),
its write calls (/proc/PID/io) and its wake-ups (voluntary context switches:
each is a sleep that ended), and the flow-control holds kpz saw (from its
--summary), with the simulated time and holds of the same download in fast
mode beside them. Beside that download, on a kpz-modem of its own, runs the
floor: a trivial C writer (built here with cc) that paces the same 329,929
bytes in 46-byte writes every 4 ms with ppoll() and a timeout, and its CPU is
printed with kpz's and the ratio of the two (best of --repeat runs). Then N downloads side by side (16 unless told), each kpz
on its own kpz-modem, as a flashing station runs one kpz per port: the slowest
against the one alone.

A measurement, not a test: figures depend on the host and its load.

    bench/realtime_download.py --build build
    bench/realtime_download.py --build build --parallel 0      # one download only
    bench/realtime_download.py --build build --parallel 0 --repeat 3   # the ratio, best of 3
    bench/realtime_download.py --build build --modem-trace     # and the modem's buffer peak
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time


def counters(pid):
    """The write calls and the wake-ups of a finished but not yet reaped child."""
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    io = dict(line.split(": ") for line in pathlib.Path(f"/proc/{pid}/io").read_text().splitlines())
    return int(io["syscw"])


def reap(process):
    """Waits for a child; returns its exit code, CPU seconds, write calls and wake-ups."""
    writes = counters(process.pid)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return {
        "exit": process.returncode,
        "cpu": usage.ru_utime + usage.ru_stime,
        "user": usage.ru_utime,
        "system": usage.ru_stime,
        "writes": writes,
        "wakeups": usage.ru_nvcsw,
    }


def holds(summary):
    """The flow-control holds of a run's summary: how many, and the seconds held."""
    line = json.loads(summary.read_text())["line"]
    return line["holds"], line["heldSeconds"]


def simulated_run(kpz, rate, workdir):
    """The same download in fast mode: the simulated time its last frame ended,
    and its holds."""
    trace = workdir / "fast.trace"
    summary = workdir / "fast.json"
    run = subprocess.run(
        [kpz, "--fast", f"--trace={trace}", f"--summary={summary}", f"/b={rate}", "/p"],
        cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE, start_new_session=True, check=False)
    if run.returncode != 0:
        sys.exit(f"the fast download failed ({run.returncode}): {run.stderr.decode()}")
    last = None
    for line in trace.read_text().splitlines():
        if line and not line.startswith("#"):
            last = line
    return float(last.split()[0]), holds(summary)


# The floor: what pacing the download's bytes onto the pty costs at the least.
PACED_WRITER = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) { perror(argv[1]); return 66; }
  struct termios raw;
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  cfsetspeed(&raw, B115200);
  tcsetattr(fd, TCSANOW, &raw);
  unsigned char bytes[46];
  memset(bytes, 0, sizeof bytes);
  long left = 329929;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  struct pollfd watch = {fd, POLLIN, 0};
  while (left > 0) {
    size_t count = left < 46 ? (size_t)left : 46;
    ssize_t written = write(fd, bytes, count);
    if (written > 0) left -= written;
    next.tv_nsec += 4000000;
    if (next.tv_nsec >= 1000000000) { next.tv_nsec -= 1000000000; ++next.tv_sec; }
    struct timespec now, wait = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(next.tv_sec - now.tv_sec) * 1000000000LL + (next.tv_nsec - now.tv_nsec);
    if (ns > 0) { wait.tv_sec = ns / 1000000000LL; wait.tv_nsec = ns % 1000000000LL; }
    if (ppoll(&watch, 1, &wait, NULL) > 0 && (watch.revents & POLLIN)) {
      unsigned char sink[256];
      while (read(fd, sink, sizeof sink) > 0) {}
    }
  }
  close(fd);
  return 0;
}
"""


def build_paced_writer(workdir):
    source = workdir / "paced_writer.c"
    source.write_text(PACED_WRITER)
    binary = workdir / "paced_writer"
    subprocess.run(["cc", "-O2", "-o", str(binary), str(source)], check=True)
    return str(binary)


class Download:
    """One kpz-modem on a new pty and one kpz on its other side."""

    def __init__(self, kpz, modem, rate, workdir, modem_trace, command=None):
        self.workdir = workdir
        self.modem_trace = workdir / "modem.trace" if modem_trace else None
        trace = [f"--trace={self.modem_trace}"] if modem_trace else []
        self.modem = subprocess.Popen(
            [modem, "--pty", "--once"] + trace,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True)
        pty = self.modem.stdout.readline().decode().strip()
        if not pty:
            sys.exit("kpz-modem printed no pty: " + self.modem.stderr.read().decode())
        self.summary = workdir / "kpz.json" if command is None else None
        self.command = ([kpz, "--test-firmware", f"--line={pty}", f"--summary={self.summary}",
                         f"/b={rate}", "/p"]
                        if command is None else command + [pty])
        self.kpz = None
        self.started = 0.0
        self.wall = 0.0

    def start(self):
        self.out = open(self.workdir / "kpz.out", "wb")
        self.err = open(self.workdir / "kpz.err", "wb")
        self.started = time.monotonic()
        self.kpz = subprocess.Popen(self.command, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                    stdout=self.out, stderr=self.err, start_new_session=True)

    def finish(self):
        kpz = reap(self.kpz)
        self.wall = time.monotonic() - self.started
        modem = reap(self.modem)  # --once: it ends when kpz lets go of the pty
        self.out.close()
        self.err.close()
        if kpz["exit"] != 0:
            sys.exit(f"kpz ended with {kpz['exit']}: "
                     + (self.workdir / "kpz.err").read_text(errors="replace"))
        modem["peak"] = self.buffer_peak()
        return kpz, modem

    def buffer_peak(self):
        """The fullest the modem's receive buffer was in any stream, from its trace."""
        if self.modem_trace is None:
            return None
        peaks = [int(m.group(1)) for m in re.finditer(
            r"receive buffer peak (\d+) of", self.modem_trace.read_text(errors="replace"))]
        return max(peaks, default=-1)


def share(figures, wall):
    return 100.0 * figures["cpu"] / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder (kpz, kpz-modem)")
    parser.add_argument("--kpz", help="kpz to run (default: BUILD/kpz)")
    parser.add_argument("--kpz-modem", help="kpz-modem to run (default: BUILD/kpz-modem)")
    parser.add_argument("--rate", type=int, default=115200, help="bit rate (default 115200)")
    parser.add_argument("--parallel", type=int, default=16,
                        help="downloads side by side after the single one (0: none)")
    parser.add_argument("--repeat", type=int, default=1,
                        help="single downloads (each beside the paced writer); the best "
                             "ratio is kept (default 1)")
    parser.add_argument("--modem-trace", action="store_true",
                        help="let each kpz-modem write a trace, and show its receive buffer's "
                             "peak from it (the trace costs kpz-modem some CPU)")
    options = parser.parse_args()
    # Absolute, since each program runs in a scratch folder of its own.
    kpz = str(pathlib.Path(options.kpz or pathlib.Path(options.build) / "kpz").resolve())
    modem = str(pathlib.Path(options.kpz_modem or pathlib.Path(options.build) / "kpz-modem").resolve())

    with tempfile.TemporaryDirectory(prefix="kpz-realtime-") as scratch:
        scratch = pathlib.Path(scratch)
        simulated, simulated_holds = simulated_run(kpz, options.rate, scratch)

        writer = build_paced_writer(scratch)
        best = None
        for turn in range(max(1, options.repeat)):
            folder = scratch / f"single-{turn}"
            folder.mkdir()
            (folder / "floor").mkdir()
            one = Download(kpz, modem, options.rate, folder, options.modem_trace)
            floor = Download(kpz, modem, options.rate, folder / "floor", False, [writer])
            one.start()
            floor.start()
            kpz_figures, modem_figures = one.finish()
            floor_figures, _ = floor.finish()
            ratio = kpz_figures["cpu"] / floor_figures["cpu"]
            print(f"one download at {options.rate} bps over a pty:")
            print(f"  wall time      {one.wall:8.2f} s   (simulated {simulated:.2f} s, "
                  f"{100.0 * (one.wall / simulated - 1):+.1f} %)")
            count, held = holds(one.summary)
            simulated_count, simulated_held = simulated_holds
            print(f"  holds          {count:8d}     {held:.2f} s held, {1000.0 * held / max(1, count):.2f} ms "
                  f"on average (simulated {simulated_count}, {simulated_held:.2f} s, "
                  f"{1000.0 * simulated_held / max(1, simulated_count):.2f} ms)")
            for name, figures in (("kpz", kpz_figures), ("kpz-modem", modem_figures)):
                print(f"  {name:<10}     {share(figures, one.wall):8.2f} % of a core "
                      f"({figures['user']:.3f} s user, {figures['system']:.3f} s system), "
                      f"{figures['writes']} write calls, {figures['wakeups']} wake-ups")
            print(f"  paced writer   {floor_figures['cpu']:8.3f} s of CPU over {floor.wall:.2f} s, "
                  f"{floor_figures['writes']} write calls, {floor_figures['wakeups']} wake-ups")
            print(f"  kpz's CPU      {kpz_figures['cpu']:8.3f} s, {ratio:.2f}x the paced writer's")
            # What each of kpz's shares adds to the ratio: its user time is
            # the machine's own work, which no saving of wake-ups or writes
            # touches. The kernel splits a process's time by the clock ticks
            # that found it in each mode, so the split is only fair for a
            # process with many ticks: the writer's, thousands of bursts each
            # far shorter than a tick, comes out all user or all system, and
            # is not printed.
            print(f"                 user {kpz_figures['user'] / floor_figures['cpu']:.2f}x, "
                  f"system {kpz_figures['system'] / floor_figures['cpu']:.2f}x "
                  f"(against the writer's whole CPU)")
            if options.modem_trace:
                print(f"  modem's receive buffer at most {modem_figures['peak']} of 256 bytes")
            best = ratio if best is None else min(best, ratio)
        if options.repeat > 1:
            print(f"kpz's CPU against the paced writer's, best of {options.repeat}: {best:.2f}x")

        if options.parallel <= 0:
            return
        downloads = []
        for i in range(options.parallel):
            folder = scratch / f"station-{i}"
            folder.mkdir()
            downloads.append(Download(kpz, modem, options.rate, folder, options.modem_trace))
        for download in downloads:
            download.start()
        results = [download.finish() for download in downloads]
        walls = [download.wall for download in downloads]
        kpz_shares = [share(k, d.wall) for (k, _), d in zip(results, downloads)]
        modem_shares = [share(m, d.wall) for (_, m), d in zip(results, downloads)]
        print(f"{options.parallel} downloads side by side:")
        print(f"  slowest        {max(walls):8.2f} s   ({100.0 * (max(walls) / one.wall - 1):+.1f} %"
              f" against one alone), fastest {min(walls):.2f} s")
        print(f"  kpz            {max(kpz_shares):8.2f} % of a core at most, "
              f"{sum(kpz_shares) / len(kpz_shares):.2f} % on average")
        print(f"  kpz-modem      {max(modem_shares):8.2f} % of a core at most, "
              f"{sum(modem_shares) / len(modem_shares):.2f} % on average")
        if options.modem_trace:
            print(f"  modem's receive buffer at most {max(m['peak'] for _, m in results)} "
                  "of 256 bytes")


if __name__ == "__main__":
    main()
