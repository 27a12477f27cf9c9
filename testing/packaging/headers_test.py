#!/usr/bin/env python3
"""Every public header stands on its own, as a downstream developer includes it.

    headers_test.py SOURCE_DIR GENERATED_INCLUDE_DIR COMPILER

The public headers are every file under every include/ directory of the source tree
(build trees inside it left out). Only those directories and the generated one are on the
include path, so a header that includes a private one fails too. Two checks:

1. Each header compiles as the only include of a file, twice in a row, with -Wall -Wextra
   -Wpedantic -Werror: it includes what it uses and is guarded.
2. A class that a header declares at namespace scope without defining it, while the
   public headers of another library (another include/ directory) define it, is complete
   once that header alone is included. A function declaration compiles with an incomplete
   return or parameter type, but a caller cannot call it without finding out which other
   library's header to include first. Within one library such a declaration is the
   library's own business (an opaque pointer beside the header that defines the class).

Exits 1 naming every header that fails, with the compiler's words.
"""

import concurrent.futures
import os
import re
import subprocess
import sys

FLAGS = ["-std=c++23", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]


def include_dirs(source_dir):
    found = []
    for root, dirs, _files in os.walk(source_dir):
        # Build trees (their CMakeCache.txt) may hold copies; they are not the source.
        dirs[:] = sorted(d for d in dirs if d != ".git"
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        if os.path.basename(root) == "include":
            found.append(root)
            dirs[:] = []
    return found


def headers_under(directory):
    out = []
    for root, _dirs, files in os.walk(directory):
        for name in files:
            if name.endswith((".hpp", ".h")):
                out.append(os.path.relpath(os.path.join(root, name), directory))
    return sorted(out)


def compile_text(compiler, includes, text):
    """The compiler's output when `text` fails to compile, else None."""
    run = subprocess.run([compiler, *FLAGS, *includes, "-x", "c++", "-"], input=text.encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if run.returncode == 0 else run.stdout.decode(errors="replace")


NAMESPACE_OPEN = re.compile(r"^namespace ([A-Za-z_][\w:]*) \{")
NAMESPACE_CLOSE = re.compile(r"^\}\s*// namespace")
DECLARED_ONLY = re.compile(r"^(?:class|struct) ([A-Za-z_]\w*);")


def declared_only(path):
    """Qualified names of the classes `path` declares at namespace scope without a body
    (not templates: they are named with arguments)."""
    names, stack, previous = [], [], ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if m := NAMESPACE_OPEN.match(line):
                stack.append(m.group(1))
            elif NAMESPACE_CLOSE.match(line) and stack:
                stack.pop()
            elif (m := DECLARED_ONLY.match(line)) and not previous.startswith("template"):
                names.append("::".join(stack + [m.group(1)]))
            if line.strip():
                previous = line.strip()
    return names


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    source_dir, generated, compiler = argv
    dirs = include_dirs(source_dir)
    includes = ["-I" + generated] + ["-I" + d for d in dirs]
    headers = [(d, h) for d in dirs for h in headers_under(d)]
    if not headers:
        print(f"FAIL: no header under an include/ directory of {source_dir}")
        return 1

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        alone = {h: pool.submit(compile_text, compiler, includes, f'#include "{h}"\n' * 2)
                 for _d, h in headers}
        for h, job in alone.items():
            if (out := job.result()) is not None:
                failures.append(f"{h} does not compile alone:\n{out}")

        checks = {}
        for d, h in headers:
            for name in declared_only(os.path.join(d, h)):
                probe = f"\nstatic_assert(sizeof(::{name}) > 0);\n"
                others = {o: pool.submit(compile_text, compiler, includes,
                                         "".join(f'#include "{g}"\n' for g in headers_under(o))
                                         + probe)
                          for o in dirs if o != d}
                checks[(h, name)] = (pool.submit(compile_text, compiler, includes,
                                                 f'#include "{h}"\n' + probe), others)
        for (h, name), (complete_here, others) in checks.items():
            if complete_here.result() is None:
                continue
            for other, defined_there in others.items():
                if defined_there.result() is None:
                    library = os.path.relpath(other, source_dir)
                    failures.append(f"{h} declares {name}, which the headers of {library} "
                                    f"define, without including the one that does: a caller "
                                    f"of what it declares must find and include it first")

    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(headers)} headers in {len(dirs)} include directories, "
          f"{len(checks)} classes declared without a body, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
