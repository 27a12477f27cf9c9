#!/usr/bin/env python3
"""What the tool answers to every command line worth trying: a recorded fixture and its check.

The corpus is generated from the grammar as the tool's own help shows it (every level, its
options and value names, what is required), so that a new command or option brings its
lines with it: each path alone and with its required options, every option alone, values
attached with `=` and detached, missing, empty, doubled, misspelt, out of place, the global
options on every level, `--start`/`--stop` mixes, `--limit` and `--timeout` values, help and
version at every level, invalid UTF-8 in values, another program name, nothing at all.

Each line is run with a fixed environment: HOME and VELK_SOCKET_DIR in a fresh temporary
directory where no server listens, no other variable of the caller's, standard input from
/dev/null, no terminal (pipes, a new session). The one thing normalised is that directory's
path, written `$TMP` in the fixture (it shows in the help footer and in connection errors).

    velk_roomdeck/tests/command_line.py check  BINARY [FIXTURE]   # the test: exact comparison
    velk_roomdeck/tests/command_line.py record BINARY [FIXTURE]   # rewrite the fixture

A deliberate change of the grammar, help or usage texts is recorded again with
`record build/velk_roomdeck/velk_roomdeck` and reviewed with `git diff` on the fixture.

The fixture is text: a case starts with `==== ` and the JSON list of its arguments
(argv[0] first, in JSON's ASCII escapes; a byte that is not UTF-8 as its surrogate escape,
Python's "surrogateescape": \\udcff), then `status N`, then `--- stdout` and `--- stderr`,
each followed by its lines prefixed with `| `; `\\ no newline at end` closes a text whose
last line has none.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FIXTURE = os.path.join(HERE, "command_line_fixture.txt")
PROGRAM = "velk_roomdeck"

# Values that the grammar takes as they are, by value name; others get SAMPLE.
SAMPLES = {
    "<ROOM_ID>": "!room:example.org",
    "<USER_ID>": "@user:example.org",
    "<USERNAME>": "alice",
    "<PASSWORD>": "pw-secret",
    "<NEW_PASSWORD>": "pw-new-secret",
    "<LIMIT>": "10",
    "<SECONDS>": "5",
    "<PATH>": "/nonexistent/message.txt",
    "<MESSAGE>": "hello",
    "<PROFILE>": "work",
}
SAMPLE = "value"
INVALID_UTF8 = b"bad\xff\xfeutf8".decode("utf-8", "surrogateescape")
LIMITS = ["0", "18446744073709551615", "18446744073709551616", "99999999999999999999999",
          "+5", "++5", "-1", "-0", "0x10", "010", "1.5", "1e3", " 5", "5 ", "", " ", "five",
          "+", "١٢"]
TIMEOUTS = ["30", "0.25", ".5", "5.", "0", "0.0", "0.0000000001", "0.000000001", "-1", "+1",
            "1e3", "", " 1", "inf", "9223372036", "9223372035", "9223372034.999999999999",
            "99999999999999999999"]


class Level:
    def __init__(self, path):
        self.path = path  # the words after the program name
        self.options = []  # (names, value name or None, required)
        self.subcommands = []
        self.required_sub = False


def run(binary, args, argv0=PROGRAM):
    """Runs one command line; returns (status, stdout, stderr) as text, $TMP normalised."""
    with tempfile.TemporaryDirectory(prefix="velk-cl-") as tmp:
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        env = {"HOME": home, "VELK_SOCKET_DIR": os.path.join(tmp, "sockets"),
               "PATH": "/usr/bin:/bin"}
        argv = [os.fsencode(argv0)] + [os.fsencode(a) for a in args]
        p = subprocess.run(argv, executable=binary, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=60)
        out = p.stdout.decode("utf-8", "surrogateescape").replace(tmp, "$TMP")
        err = p.stderr.decode("utf-8", "surrogateescape").replace(tmp, "$TMP")
        return p.returncode, out, err


def discover(binary):
    """Every level of the grammar, read off `PATH --help`."""
    levels = []

    def visit(path):
        status, out, _ = run(binary, path + ["--help"])
        if status != 0:
            raise SystemExit(f"command_line: {' '.join(path + ['--help'])} exited {status}")
        level = Level(path)
        section = None
        for line in out.splitlines():
            if line.startswith("Usage:"):
                level.required_sub = line.rstrip().endswith(" SUBCOMMAND")
            if line in ("Options:", "Subcommands:", "Positionals:"):
                section = line
                continue
            if not line:
                section = None
            if not line.startswith("  ") or line.startswith("   "):
                continue
            words = line.split()
            if section == "Options:":
                names = words[0].split(",")
                value = words[1] if len(words) > 1 and re.fullmatch(r"<[^>]+>(=\S*)?",
                                                                     words[1]) else None
                if value:
                    value = value.split("=")[0]
                level.options.append((names, value, "REQUIRED" in words[1:3]))
            elif section == "Subcommands:":
                level.subcommands.append(words[0])
        levels.append(level)
        for sub in level.subcommands:
            if sub != "help":
                visit(path + [sub])

    visit([])
    return levels


def typo(word):
    """A likely mistyping: two neighbouring letters swapped, or one dropped when short."""
    core = word.lstrip("-")
    dashes = word[: len(word) - len(core)]
    if len(core) >= 4:
        return dashes + core[0] + core[2] + core[1] + core[3:]
    return dashes + core + core[-1]


def corpus(levels):
    """The command lines, in a stable order, without repeats."""
    lines = []
    top = levels[0]
    # Options of the top level that levels below it list too; a level's help may leave one
    # out that the level refuses (--profile where the default profile is the only one), and
    # it is tried there all the same.
    globals_ = [o for o in top.options
                if any(any(o[0] == p[0] for p in lv.options) for lv in levels[1:])]
    global_names = {n for o in globals_ for n in o[0]}

    def options_of(level):
        if not level.path:
            return level.options
        return globals_ + [o for o in level.options if not set(o[0]) & global_names]
    by_path = {tuple(lv.path): lv for lv in levels}

    def add(*args):
        lines.append(list(args))

    def value_of(option):
        return SAMPLES.get(option[1], SAMPLE)

    def long_name(option):
        return [n for n in option[0] if n.startswith("--")][0]

    def required_args(level):
        args = []
        for o in level.options:
            if o[2]:
                args += [long_name(o), value_of(o)]
        return args

    add()
    for flag in ["-vvv", "-v", "-vv", "-v -v", "--verbose --verbose", "-vx", "-v=1", "-V",
                 "--version", "-h", "--help", "-hv", "-", "--", "-- health", "---", "--=",
                 "-x", "--VERSION", "--vers", "--hel", "--jsn", "--profle", "bogus", "HEALTH"]:
        add(*flag.split())
    add("--help", "--version")
    add("--version", "--help")
    add("--version", "health")
    add("health", "--version")
    add("-V", "users", "list")
    add("--version=1")
    add("--help=1")
    add("--start")
    add("--stop")
    add("--start", "--stop")
    add("--stop", "--start")
    add("--start", "--start")
    add("--stop", "--stop")
    add("--start=1")
    add("--start", "--json")
    add("--start", "-vv", "--timeout", "0.5")
    add("--start", "--timeout", "x")
    add("--start", "--help")
    add("--stop", "-h")
    add("--start", "help")
    add("--start", "bogus")
    add("health", "--start")
    add("health", "--stop")
    add("users", "list", "--start")
    add("--start", "health", "--stop")

    for level in levels:
        p = level.path
        leaf = not level.subcommands
        for h in (["--help"], ["-h"], ["--help", "--help"], ["-h", "--json"],
                  ["--json", "--help"], ["--version"], ["-V"], ["bogus"], ["--bogus"],
                  ["--bogus=1"], ["-z"], ["--"], ["-"], ["x" * 100], ["--" + "y" * 100],
                  [INVALID_UTF8], ["--" + INVALID_UTF8]):
            add(*p, *h)
        add(*p, "--help", "bogus")
        add(*p, "bogus", "--help")
        for sub in level.subcommands:
            add(*p, typo(sub))
            add(*p, sub.upper())
            add(*p, "help", sub)
            add(*p, "help", typo(sub))
            add("help", *p, sub)
            add(*p, "help", sub, "--help")
        if level.subcommands:
            add(*p, "help")
            add(*p, "help", "bogus")
            add(*p, "help", "--json")
            add(*p, "help", "-h")
            add(*p, "help", "help")
            add(*p, "help", *level.subcommands[:2])
        if p:
            add("help", *p)
            add("help", *p, "bogus")
            add("help", *p[:-1], typo(p[-1]))
            add("--start", *p, *required_args(level))
            add("--stop", *p, *required_args(level))
            add(*p[:-1], "--start", p[-1])

        # Every option of this level and the globals.
        base = list(p) + required_args(level)
        if leaf:
            add(*base)
            add(*base, "extra")
            add(*base, "--")
            add(*base, "--", "extra")
        for o in options_of(level):
            name = long_name(o) if any(n.startswith("--") for n in o[0]) else o[0][0]
            if name == "--help":
                continue
            rest = [a for a in base]
            if o[2]:
                i = rest.index(name)
                rest = rest[:i] + rest[i + 2:]
            for n in o[0]:
                if n.startswith("--"):
                    add(*rest, typo(n))
                    add(*rest, n.upper())
                    add(*rest, n[:-1])
            if o[1] is None:  # a flag
                add(*rest, name)
                add(*rest, name, name)
                add(*rest, name + "=false")
                add(*rest, name + "=")
                add(*rest, name, "false")
                if "-v" in o[0]:
                    add(*rest, "-vvvv")
                    add(*rest, "-v", "--verbose", "-vv")
                    add(*rest, "-v" * 300)
                    add(*rest, "-vV")
                    add(*rest, "-vh")
            else:
                v = value_of(o)
                add(*rest, name, v)
                add(*rest, name + "=" + v)
                add(*rest, name)
                add(*rest, name + "=")
                add(*rest, name, "")
                add(*rest, name, v, name, v + "2")
                add(*rest, name + "=" + v, name + "=" + v)
                add(*rest, name, "--json")
                add(*rest, name, "-x")
                add(*rest, name, "-5")
                add(*rest, name + "=-5")
                add(*rest, name, "--")
                add(*rest, name, "help")
                add(*rest, name + "==" + v)
                add(*rest, name, INVALID_UTF8)
                add(*rest, name + "=" + INVALID_UTF8)
                add(*rest, name, "x" * 120)
                add(name, v, *rest)
                if o[1] == "<LIMIT>":
                    for limit in LIMITS:
                        add(*rest, name, limit)
                        add(*rest, name + "=" + limit)
                if o[1] == "<SECONDS>":
                    for t in TIMEOUTS:
                        add(*rest, name, t)
                        add(*rest, name + "=" + t)
            if name not in global_names:
                # Out of place: before the command, and on a command that does not have it.
                if p:
                    add(*p[:-1], name, *([value_of(o)] if o[1] else []), p[-1],
                        *required_args(level))
                add("health", name, *([value_of(o)] if o[1] else []))

        # The global options on this level and on two levels at once.
        if p:
            for o in globals_:
                name = long_name(o)
                if name == "--help" or o[1] is None:
                    continue
                v = value_of(o)
                add(name, "a" if o[1] != "<SECONDS>" else "1", *base, name,
                    "b" if o[1] != "<SECONDS>" else "2")
                add(*p[:1], name, v, *p[1:], *required_args(level), name, v)
                add(*base, name, v, name, v)
            add("--json", *base, "--json")
            add("-v", *base, "-vv")
            add("--json", "--json", *base)

    # The pairs of which one is needed, and the text read from elsewhere.
    add("users", "create", "--username", "a", "--password", "p", "--password-stdin")
    add("users", "create", "--username", "a", "--password-stdin", "--password", "p")
    add("users", "create", "--username", "a", "--password-stdin")
    add("users", "create", "--password", "p")
    add("users", "create", "--username", "--password", "p")
    add("users", "create", "--username", "a", "--password", "p", "--admin", "--admin")
    add("users", "create", "--username", "@a:example.org", "--password", "p", "--admin")
    add("users", "reset-password", "--user-id", "u", "--new-password", "p",
        "--new-password-stdin")
    add("users", "reset-password", "--user-id", "u", "--new-password-stdin")
    add("users", "reset-password", "--new-password", "p")
    add("send", "--room-id", "r")
    add("send", "--room-id", "r", "--message", "m", "--message-file", "-")
    add("send", "--room-id", "r", "--message-file", "-")
    add("send", "--room-id", "r", "--message-file", "/nonexistent")
    add("send", "--room-id", "r", "--message-file", "/dev/null")
    add("send", "--room-id", "r", "--message-file", "/")
    add("send", "--message", "m")
    add("send", "--message", "m", "--room-id")
    add("send", "--room-id", "r", "--message", "")
    add("send", "--room-id=", "--message=")
    add("messages", "--room-id", "r", "--limit", "5", "--limit", "6")
    add("messages", "--limit", "x")
    add("messages", "--limit", "x", "--room-id", "r", "--room-id", "s")
    add("--profile", "a", "--profile", "b", "health")
    add("--profile=", "health")
    add("--profile", "", "health")
    add("--timeout", "1", "--timeout", "2", "health")
    add("--profile", "a", "users", "--profile", "b", "list", "--profile", "c")
    add("--timeout", "1", "users", "--timeout", "x", "list")
    add("users", "--json", "list", "-v", "--profile", "p")
    add("users", "--bogus", "list")
    add("users", "list", "list")
    add("users", "list", "help")
    add("users", "help", "list", "extra")
    add("help", "help")
    add("help", "help", "help")
    add("help", "--help")
    add("help", "-V")
    add("help", "--bogus")
    add("help", "users", "list", "extra")
    add("help", "health", "extra")
    add("health", "help")
    add("health", "users")
    add("users", "health")
    add("users", "create", "--username=a=b", "--password==")
    # Which fault is named when there are several.
    add("--timeout", "x", "--help")
    add("--timeout", "x", "--version")
    add("--profile", "a", "--profile", "b", "--version")
    add("--timeout", "1", "--timeout", "x", "health")
    add("--timeout", "x", "users", "list")
    add("--timeout", "x", "users", "--timeout", "y", "list")
    add("messages", "--room-id", "r", "--limit", "5", "--limit", "x")
    add("messages", "--limit", "x", "--bogus")
    add("users", "create", "--username", "a", "--password", "p", "--password", "q", "--bogus")
    add("users", "create", "--bogus", "--username", "a", "--username", "b")
    add("users", "create", "--bogus", "--help")
    add("users", "--json", "bogus")
    add("users", "bogus", "list")
    add("users", "create", "--password", "p", "--password-stdin", "--bogus")
    add("--start", "--stop", "bogus")
    add("--start", "--stop", "users", "create", "--username", "a")
    add("--stop", "users", "create", "--username", "a", "--password", "p", "--password-stdin")
    add("send", "--room-id", "r", "--message", "m", "--message-file", "-", "--profile",
        INVALID_UTF8)
    add("send", "--room-id", INVALID_UTF8, "--message", "m", "--message", "n")
    add("help", "users", "--json")
    add("help", "users", "--help")
    add("help", "-5")
    add("help", "-")
    add("help", "---")
    add("help", "--!x")
    add("help", "-!")
    add("help", INVALID_UTF8)
    add("help", "users", "crate")
    add("users", "help", "-V")
    add("users", "help", "-v-")
    add("-v5")
    add("-vv5", "health")
    add("-v-json", "health")
    add("-v-profile", "x", "health")
    add("-vV")
    add("-Vv", "health")
    add("-hV")
    add("-xv")
    add("-é")
    add("--é")
    add("--é=1")
    add("--help=", "health")
    add("--version=")

    seen = set()
    unique = []
    for args in lines:
        key = json.dumps(args)
        if key not in seen:
            seen.add(key)
            unique.append(args)
    return [(PROGRAM, args) for args in unique] + [
        ("/usr/local/bin/other-name", ["--help"]),
        ("/usr/local/bin/other-name", ["bogus"]),
        ("/usr/local/bin/other-name", ["users", "create", "--help"]),
        ("/usr/local/bin/other-name", ["users"]),
        ("", ["bogus"]),
        ("dir/", ["--help"]),
    ]


def text_block(text):
    if not text:
        return ""
    out = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        out.append("| " + line + "\n")
    if text and not text.endswith("\n"):
        out.append("\\ no newline at end\n")
    return "".join(out)


def write_case(argv0, args, status, out, err):
    head = json.dumps([argv0] + args)
    return (f"==== {head}\nstatus {status}\n--- stdout\n{text_block(out)}"
            f"--- stderr\n{text_block(err)}")


def read_fixture(path):
    cases = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if not lines[i]:
            i += 1
            continue
        if not lines[i].startswith("==== "):
            raise SystemExit(f"command_line: {path}:{i + 1}: expected '==== '")
        argv = json.loads(lines[i][5:])
        status = int(lines[i + 1].split()[1])
        i += 2
        texts = []
        for marker in ("--- stdout", "--- stderr"):
            if lines[i] != marker:
                raise SystemExit(f"command_line: {path}:{i + 1}: expected '{marker}'")
            i += 1
            body = []
            while i < len(lines) and lines[i].startswith("| "):
                body.append(lines[i][2:] + "\n")
                i += 1
            text = "".join(body)
            if i < len(lines) and lines[i] == "\\ no newline at end":
                text = text[:-1]
                i += 1
            texts.append(text)
        cases.append((argv[0], argv[1:], status, texts[0], texts[1]))
    return cases


def run_all(binary, cases):
    with ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda c: run(binary, c[1], c[0]), cases))


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("record", "check"):
        print(__doc__.split("\n\n")[3], file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[2])
    fixture = sys.argv[3] if len(sys.argv) == 4 else DEFAULT_FIXTURE
    if sys.argv[1] == "record":
        cases = corpus(discover(binary))
        results = run_all(binary, cases)
        with open(fixture, "w", encoding="utf-8", errors="surrogateescape") as f:
            for (argv0, args), (status, out, err) in zip(cases, results):
                f.write(write_case(argv0, args, status, out, err))
        print(f"command_line: {len(cases)} command lines recorded in {fixture}")
        return 0
    expected = read_fixture(fixture)
    results = run_all(binary, [(c[0], c[1]) for c in expected])
    failures = 0
    for want, got in zip(expected, results):
        argv0, args = want[0], want[1]
        if (want[2], want[3], want[4]) != got:
            failures += 1
            if failures <= 20:
                sys.stdout.write("---- expected\n" + write_case(argv0, args, *want[2:]) +
                                 "---- got\n" + write_case(argv0, args, *got))
    print(f"command_line: {len(expected) - failures} of {len(expected)} command lines as "
          f"recorded")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
