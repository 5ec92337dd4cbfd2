"""The CPU a whole command costs, for the benchmarks that compare two commands
side by side."""

import os
import subprocess
import sys


def cpu_seconds(command, cwd):
    """Runs a command; its user and system CPU seconds, or exits when it failed."""
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if code != 0:
        sys.exit(f"{' '.join(command)} failed with {code}: {error}")
    return usage.ru_utime + usage.ru_stime
