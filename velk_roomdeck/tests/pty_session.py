#!/usr/bin/env python3
"""Runs a program on a fresh pseudo-terminal as a person at a keyboard would.

Usage: pty_session.py STEPS [--stdin FILE] [--stdin-text TEXT] [--stderr FILE] -- PROGRAM [ARG...]

With --stdin FILE, standard input is FILE while the terminal stays the controlling one.
STEPS is a JSON list of {"expect": TEXT, "send": TEXT}: wait until the terminal shows TEXT
(after what earlier steps waited for), note whether echo is on at that moment, then type
SEND; a step with "signal": NAME (SIGUSR1, ...) sends that signal to the program instead. Prints one JSON object: the whole transcript the terminal showed, the exit status or
the signal that ended the program and whether it left a core file, echo at each step and
echo after the end, and what a program reading the terminal next (the shell) would get
once a line end is typed after the end.

The terminal is the program's controlling terminal and its standard streams, except that
--stdin-text makes standard input a pipe that carries TEXT and then ends, and --stderr
sends standard error to FILE.
"""
import fcntl
import json
import os
import select
import signal
import sys
import termios
import time

TIMEOUT = 20.0


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def main():
    split = sys.argv.index("--")
    # STEPS and the options in any order before "--".
    options = sys.argv[1:split]
    stdin_path = stdin_text = stderr_file = None
    steps = []
    i = 0
    while i < len(options):
        if options[i] in ("--stdin", "--stdin-text", "--stderr") and i + 1 < len(options):
            if options[i] == "--stdin":
                stdin_path = options[i + 1]
            elif options[i] == "--stdin-text":
                stdin_text = options[i + 1]
            else:
                stderr_file = options[i + 1]
            i += 2
        else:
            steps = json.loads(options[i])
            i += 1
    argv = sys.argv[split + 1:]

    master, slave = os.openpty()
    if stdin_text is not None:
        piped, feed = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        if stdin_path is not None:
            fd = os.open(stdin_path, os.O_RDONLY)
            os.dup2(fd, 0)
            os.close(fd)
        if stdin_text is not None:
            os.dup2(piped, 0)
        if stderr_file is not None:
            err = os.open(stderr_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(err, 2)
            os.close(err)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.execv(argv[0], argv)

    if stdin_text is not None:
        os.close(piped)
        os.write(feed, stdin_text.encode())
        os.close(feed)
    transcript = b""
    seen_to = 0
    echo_at_steps = []
    deadline = time.monotonic() + TIMEOUT
    failure = None

    def pump(wait):
        nonlocal transcript
        ready, _, _ = select.select([master], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(master, 65536)
        except OSError:
            return False
        if not data:
            return False
        transcript += data
        return True

    for step in steps:
        want = step["expect"].encode()
        while transcript.find(want, seen_to) < 0:
            if time.monotonic() > deadline:
                failure = "timed out waiting for %r" % step["expect"]
                break
            if not pump(0.05):
                failure = "the program ended before %r" % step["expect"]
                break
        if failure:
            break
        seen_to = transcript.find(want, seen_to) + len(want)
        # The prompt is written before echo goes off only by a faulty program; give the
        # program a moment to read, then look.
        time.sleep(0.05)
        echo_at_steps.append(echo_on(slave))
        if "signal" in step:
            os.kill(pid, getattr(signal, step["signal"]))
        else:
            os.write(master, step["send"].encode())

    status = None
    signaled = None
    core_dumped = False
    while True:
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.WIFSIGNALED(code):
                signaled = os.WTERMSIG(code)
                core_dumped = os.WCOREDUMP(code)
            else:
                status = os.WEXITSTATUS(code)
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            failure = failure or "timed out waiting for the program to end"
            deadline = float("inf")
        pump(0.05)
    while pump(0):
        ready, _, _ = select.select([master], [], [], 0)
        if not ready:
            break

    # Whatever the program left in the terminal's input, the next reader gets first.
    os.write(master, b"\n")
    left_typed = b""
    os.set_blocking(slave, False)
    while select.select([slave], [], [], 0.5)[0]:
        try:
            chunk = os.read(slave, 65536)
        except BlockingIOError:
            break
        if not chunk:
            break
        left_typed += chunk
        if left_typed.endswith(b"\n"):
            break

    print(json.dumps({
        "transcript": transcript.decode("utf-8", "replace"),
        "status": status,
        "signal": signaled,
        "core_dumped": bool(core_dumped),
        "left_typed": left_typed.decode("utf-8", "replace"),
        "echo_at_steps": echo_at_steps,
        "echo_after": echo_on(slave),
        "failure": failure,
    }))


if __name__ == "__main__":
    main()
