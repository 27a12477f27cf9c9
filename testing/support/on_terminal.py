#!/usr/bin/env python3
"""Runs a program with its standard error (or, with --stdout, its standard output) on a
pseudo-terminal, for tests of what a program does only when a person is watching.

Usage: on_terminal.py [--stdout] [--columns N] PROGRAM [ARG...]

The program's other streams are this script's own. The terminal is N columns wide (80
unless told) with the usual line settings, so a line feed reaches it as CR LF. Once the
program has ended, every byte the terminal received is written to the same stream of
this script, and the script exits with the program's status (128 + the signal number
when a signal ended it).
"""

import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios


def main(argv):
    # Only in front of PROGRAM: an argument after it is the program's own.
    if argv[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        return 0
    columns = 80
    on_stdout = len(argv) >= 1 and argv[0] == "--stdout"
    if on_stdout:
        argv = argv[1:]
    if len(argv) >= 2 and argv[0] == "--columns":
        columns = int(argv[1])
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    if on_stdout:
        child = subprocess.Popen(argv, stdout=slave)
    else:
        child = subprocess.Popen(argv, stderr=slave)
    os.close(slave)
    received = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every holder of the terminal's other end has closed it
            break
        if not chunk:
            break
        received += chunk
    status = child.wait()
    os.close(master)
    shown = sys.stdout if on_stdout else sys.stderr
    shown.buffer.write(received)
    shown.flush()
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
