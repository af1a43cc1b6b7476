#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Compiles a one-line consumer of a public header as a user's program would, and checks that
it needs nothing but the public include directories, pulls in none of the heavy headers, and
puts no name of its own into the global namespace.

  check_light_header.py --compiler CXX --include DIR [--include DIR]... \
      [--forbid REGEX]... HEADER...

Prints the preprocessed size and the number of headers of each consumer."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

LINEMARKER = re.compile(r'^# (\d+) "([^"]*)"')
# Identifiers, string and character literals (with their escapes), and single characters.
TOKEN = re.compile(r'[A-Za-z_]\w*|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|\S')


def own_text(preprocessed, include_dirs):
    """The preprocessed lines that come from the headers below `include_dirs`, in order."""
    roots = tuple(os.path.realpath(d) + os.sep for d in include_dirs)
    kept, own = [], False
    for line in preprocessed.splitlines():
        marker = LINEMARKER.match(line)
        if marker:
            own = os.path.realpath(marker.group(2)).startswith(roots)
        elif own:
            kept.append(line)
    return "\n".join(kept)


def global_names(text):
    """What the text declares outside every namespace, one excerpt per declaration."""
    found = []
    stack = []  # one entry per open brace: whether it opened a namespace
    pending_namespace = False
    declaring = False  # inside a declaration at the global level, already reported
    tokens = TOKEN.findall(text)
    for i, token in enumerate(tokens):
        if token == "{":
            stack.append(pending_namespace)
            pending_namespace = False
        elif token == "}":
            if stack:
                stack.pop()
            if not stack:
                declaring = False
        elif stack:
            continue
        elif token == ";":
            declaring = False
        elif declaring:
            continue
        elif token == "namespace":
            pending_namespace = True
        elif pending_namespace and (re.match(r"[A-Za-z_]\w*$", token) or token == ":"):
            pass  # the namespace's name, nested names joined by ::
        else:
            found.append(" ".join(tokens[i:i + 10]))
            declaring = True
    return found


def check(header, args):
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "consumer.cpp")
        with open(source, "w") as f:
            f.write("#include <%s>\n" % header)
        flags = ["-std=c++17"] + ["-I" + d for d in args.include]
        compiled = subprocess.run([args.compiler] + flags + ["-fsyntax-only", source],
                                  capture_output=True, text=True)
        if compiled.returncode != 0:
            return ["does not compile with the public include directories alone:\n" +
                    compiled.stderr]
        deps = subprocess.run([args.compiler] + flags + ["-M", source], capture_output=True,
                              text=True, check=True).stdout
        headers = sorted(set(h for h in deps.replace("\\\n", " ").split()[2:]))
        preprocessed = subprocess.run([args.compiler] + flags + ["-E", source],
                                      capture_output=True, text=True, check=True).stdout
    for pattern in args.forbid:
        for h in headers:
            if re.search(pattern, h):
                problems.append("pulls in %s (matches %s)" % (h, pattern))
    for excerpt in global_names(own_text(preprocessed, args.include)):
        problems.append("declares at the global level: %s ..." % excerpt)
    print("%s: %d bytes preprocessed, %d headers" % (header, len(preprocessed), len(headers)))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--include", action="append", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()
    failed = False
    for header in args.headers:
        for problem in check(header, args):
            print("FAIL: %s %s" % (header, problem), file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
