#!/usr/bin/python3
"""Fails when an archive needs a symbol from outside a given set of archives.

Every symbol left undefined by a member of a --check archive must be defined by a member of a
--check or --resolve archive, except names starting with an --instrumentation prefix: what a
sanitizer build adds (its runtime, the type information its checks compare) is no call the
code makes.
"""
import argparse
import subprocess
import sys

def symbols(nm, archive, mode):
    out = subprocess.run([nm, mode, "--just-symbol-name", archive], check=True, capture_output=True, text=True).stdout
    return {line.strip() for line in out.splitlines() if line.strip() and not line.endswith(":")}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--check", action="append", required=True, help="archive whose needs are checked")
    parser.add_argument("--resolve", action="append", default=[], help="archive that may provide symbols")
    parser.add_argument("--instrumentation", action="append", default=[], help="prefix of symbols to ignore")
    args = parser.parse_args()

    defined = set()
    for archive in args.check + args.resolve:
        defined |= symbols(args.nm, archive, "--defined-only")
    missing = {}
    for archive in args.check:
        for name in symbols(args.nm, archive, "--undefined-only"):
            if name not in defined and not name.startswith(tuple(args.instrumentation)):
                missing.setdefault(name, archive)
    for name, archive in sorted(missing.items()):
        print(f"{archive}: needs {name} from outside", file=sys.stderr)
    if missing:
        return 1
    print(f"{len(args.check)} archive(s) need nothing from outside")
    return 0


if __name__ == "__main__":
    sys.exit(main())
