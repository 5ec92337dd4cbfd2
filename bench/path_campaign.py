#!/usr/bin/env python3
"""The short way and the general path, compared over a seeded campaign.

Every scenario is drawn from one seed: the bit rate, the UART, where the card
sits, the modem's faults with random records and values, line noise with a
seed of its own, and a configuration file of random lines. Each runs through
kpz (the short way) and through kpz-general-path, in fast mode with a trace;
the two runs must give the same exit status, standard output, standard error
and trace, byte for byte. A scenario that differs is printed with the command
that repeats it, and the campaign fails.

    path_campaign.py --kpz build/kpz --general build/kpz-general-path \\
        --scenarios 300 --seed 1 --jobs 6

The test suite runs a few hundred scenarios; a larger campaign is the same
command with more of them (and other seeds).
"""

import argparse
import collections
import concurrent.futures
import os
import random
import shlex
import subprocess
import sys
import tempfile

RATES = [9600, 19200, 38400, 57600, 115200]
UARTS = ["8250", "16450", "16550"]
COM_PLACES = {1: ("3F8", 4), 2: ("2F8", 3), 3: ("3E8", 4), 4: ("2E8", 3)}

# Records: the loader has about 150, the modem code several thousand.
LOADER_RECORDS = 160
MODEM_RECORDS = 8000


def byte_value(rng):
    return rng.choice([rng.randrange(256), rng.randrange(20, 40), 0x11, 0x13])


def random_fault(rng):
    """One --modem-fault, any of the modem's, with random numbers."""
    kind = rng.randrange(19)
    if kind == 0:
        return "silent"
    if kind == 1:
        return "no-sign-on"
    if kind == 2:
        return "no-echo"
    if kind == 3:
        return "bad-echo"
    if kind == 4:
        return "check-byte=%d" % byte_value(rng)
    if kind == 5:
        return "first-report=%d" % byte_value(rng)
    if kind == 6:
        return "second-report=%d" % byte_value(rng)
    if kind == 7:
        return "no-reports"
    if kind == 8:
        return "loader-error=%d@%d" % (byte_value(rng), rng.randrange(1, LOADER_RECORDS))
    if kind == 9:
        return "modem-error=%d@%d" % (byte_value(rng), rng.randrange(1, MODEM_RECORDS))
    if kind == 10:
        return "loader-verdict=" + rng.choice(["none", str(byte_value(rng))])
    if kind == 11:
        return "modem-verdict=" + rng.choice(["none", str(byte_value(rng))])
    if kind == 12:
        return "xoff-hold"
    if kind == 13:
        return "xoff-near-end"
    if kind == 14:
        return "early-success"
    if kind == 15:
        record = rng.randrange(1, rng.choice([LOADER_RECORDS, MODEM_RECORDS]))
        return "stray-byte=%d@%d" % (byte_value(rng), record)
    if kind == 16:
        return "slow-reset"
    if kind == 17:
        return "at-silent"
    return "at-chatty=%d" % rng.randrange(0, 25)


def config_line(rng):
    """A line of 0 to 100 characters: mostly commands, sometimes anything."""
    length = rng.choice([rng.randrange(0, 16), rng.randrange(0, 101), rng.randrange(70, 90)])
    if rng.random() < 0.7:
        text = "AT" + "".join(rng.choice("ABCDEFHILMQSVXZ&0123456789=?") for _ in range(length))
        text = text[:length] if length >= 2 else text[:length]
    else:
        text = "".join(chr(rng.choice([rng.randrange(32, 127), rng.randrange(1, 256)]))
                       for _ in range(length))
    return text.replace("\n", " ").replace("\r", " ").replace("\x1a", " ")


def config_file(rng):
    """mrk.cfg as bytes, or None for no file."""
    if rng.random() < 0.35:
        return None
    lines = [config_line(rng) for _ in range(rng.choice([0, 1, 2, 3, 5, 8]))]
    text = ""
    for index, line in enumerate(lines):
        last = index == len(lines) - 1
        text += line + ("" if last and rng.random() < 0.2 else rng.choice(["\r\n", "\r\n", "\n"]))
    if rng.random() < 0.05:
        text += "\x1a" + config_line(rng)
    return text.encode("latin-1")


def scenario(seed, with_config=True):
    """The machine's options, the program's switches and mrk.cfg of one scenario."""
    rng = random.Random(seed)
    rate = rng.choice(RATES)
    machine = ["--uart=" + rng.choice(UARTS)]
    switches = ["/b=%d" % rate, "/p"]
    place = rng.random()
    if place < 0.6:
        com = rng.randrange(1, 5)
        machine.append("--com=%d" % com)
        switches.append("/c=%d" % com)
    elif place < 0.9:
        base, irq = rng.choice([("2E8", 5), ("3E8", 7), ("2F8", 2), ("3F8", 5)])
        machine.append("--card=%s,%d" % (base, irq))
        switches += ["/a=%s" % base, "/i=%d" % irq]
    else:  # the program looks where the card is not
        machine.append("--com=%d" % rng.randrange(1, 5))
        switches.append("/c=%d" % rng.randrange(1, 5))
    faults = [random_fault(rng) for _ in range(rng.choice([0, 0, 1, 1, 2, 3]))]
    if rng.random() < 0.3:
        noise = rng.choice(["1e-7", "1e-6", "3e-6", "1e-5"])
        faults.append("noise=%s@%d" % (noise, rng.randrange(1 << 32)))
    machine += ["--modem-fault=" + fault for fault in faults]
    if rng.random() < 0.1:
        switches.append("/q")
    config = config_file(rng)
    return machine, switches, config if with_config else None


def run_once(binary, machine, switches, config):
    with tempfile.TemporaryDirectory(prefix="path-campaign-") as directory:
        if config is not None:
            with open(os.path.join(directory, "mrk.cfg"), "wb") as file:
                file.write(config)
        command = [binary, "--fast", "--trace=line.trace"] + machine + ["--"] + switches
        done = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300, check=False)
        trace_path = os.path.join(directory, "line.trace")
        trace = b""
        if os.path.exists(trace_path):
            with open(trace_path, "rb") as file:
                trace = file.read()
        return done.returncode, done.stdout, done.stderr, trace


def compare(arguments, seed):
    """None when both paths give the same bytes, else what differs."""
    machine, switches, config = scenario(seed, not arguments.no_config)
    short = run_once(arguments.kpz, machine, switches, config)
    general = run_once(arguments.general, machine, switches, config)
    names = ["exit status", "standard output", "standard error", "trace"]
    differing = [name for name, a, b in zip(names, short, general) if a != b]
    if not differing:
        return short[0], None
    repeat = " ".join(shlex.quote(part) for part in ["--fast"] + machine + ["--"] + switches)
    return short[0], "scenario %d: %s differ (exit %d and %d)\n  kpz %s\n  mrk.cfg %r" % (
        seed, ", ".join(differing), short[0], general[0], repeat, config)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kpz", required=True)
    parser.add_argument("--general", required=True)
    parser.add_argument("--scenarios", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1, help="the first scenario's seed")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--no-config", action="store_true",
                        help="no mrk.cfg in any scenario (to compare two builds of kpz "
                        "on downloads alone, one as --kpz and one as --general)")
    parser.add_argument("--show", type=int, default=0, help="print scenario N and stop")
    arguments = parser.parse_args()
    arguments.kpz = os.path.abspath(arguments.kpz)
    arguments.general = os.path.abspath(arguments.general)
    if arguments.show:
        machine, switches, config = scenario(arguments.show, not arguments.no_config)
        print(" ".join(shlex.quote(part) for part in ["--fast"] + machine + ["--"] + switches))
        print(repr(config))
        return 0

    seeds = range(arguments.seed, arguments.seed + arguments.scenarios)
    failures = []
    statuses = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        for status, difference in pool.map(lambda seed: compare(arguments, seed), seeds):
            statuses[status] += 1
            if difference is not None:
                failures.append(difference)
                print(difference, flush=True)
    print("exit statuses: " + " ".join("%d:%d" % item for item in sorted(statuses.items())))
    print("%d of %d scenarios differ between the two builds"
          % (len(failures), arguments.scenarios))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
