#!/usr/bin/python3
"""Fails when a header's "Carried by" line disagrees with what the drivers' carryings hold.

A declaration preceded by "// Carried by every driver." or "// Carried by A, B." must be
defined, by name and number of parameters, in the archives of exactly those drivers' carryings
(--driver Name=archive,archive...). Overloads differ in their number of parameters.
"""
import argparse
import re
import subprocess
import sys

CARRIED_BY = re.compile(r"^// Carried by (.+)\.$")
DECLARATION = re.compile(r"\b(\w+)\(([^;]*)\);")


def parameter_count(parameters):
    """Top-level parameters of a parameter list: commas inside parentheses do not count."""
    text = parameters.strip()
    if text in ("", "void"):
        return 0
    depth, count = 0, 1
    for ch in text:
        if ch in "(<":
            depth += 1
        elif ch in ")>":
            depth -= 1
        elif ch == "," and depth == 0:
            count += 1
    return count


def declarations(header):
    """(name, parameter count, drivers or None for every driver) of each marked declaration."""
    found = []
    with open(header) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        marked = CARRIED_BY.match(line.strip())
        if not marked:
            continue
        decl = DECLARATION.search(lines[i + 1]) if i + 1 < len(lines) else None
        if not decl:
            sys.exit(f"{header}:{i + 1}: a 'Carried by' line must stand right above a declaration")
        who = marked.group(1)
        drivers = None if who == "every driver" else {d.strip() for d in who.split(",")}
        found.append((decl.group(1), parameter_count(decl.group(2)), drivers, f"{header}:{i + 2}"))
    return found


def defined_functions(nm, archives):
    """(name, parameter count) of every function the archives define."""
    functions = set()
    for archive in archives:
        out = subprocess.run([nm, "--defined-only", "--demangle", "--just-symbol-name", archive],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            m = re.match(r"^(\w+)\((.*)\)$", line.strip())
            if m:
                functions.add((m.group(1), parameter_count(m.group(2))))
    return functions


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--driver", action="append", required=True, help="Name=archive[,archive...]")
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()

    carried = {}
    for spec in args.driver:
        name, _, archives = spec.partition("=")
        carried[name] = defined_functions(args.nm, archives.split(","))
    marked = [d for header in args.headers for d in declarations(header)]
    wrong = 0
    for name, count, drivers, where in marked:
        said = set(carried) if drivers is None else drivers
        unknown = said - set(carried)
        actual = {driver for driver, functions in carried.items() if (name, count) in functions}
        if unknown:
            print(f"{where}: {name} names no driver {', '.join(sorted(unknown))}", file=sys.stderr)
            wrong += 1
        elif said != actual:
            print(f"{where}: {name} ({count} parameters) says {', '.join(sorted(said))}; "
                  f"carried by {', '.join(sorted(actual)) or 'none'}", file=sys.stderr)
            wrong += 1
    if not marked:
        sys.exit("no 'Carried by' line in the headers given")
    if wrong:
        return 1
    print(f"{len(marked)} 'Carried by' line(s) agree with {len(carried)} carrying(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
