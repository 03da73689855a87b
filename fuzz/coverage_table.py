#!/usr/bin/env python3
"""Prints the source coverage of one fuzz target's replay, from the summary
that `llvm-cov export -summary-only` writes (JSON on standard input):

    coverage_table.py TARGET INPUTS TOP <summary.json

One line with the totals, then one line per source file, the least-covered
first, with paths relative to TOP. The export is already restricted to the
files to count (scripts/fuzz_coverage)."""
import json
import sys


def figure(summary, kind):
    part = summary[kind]
    return f"{part['percent']:6.2f}% ({part['covered']} of {part['count']})"


def main():
    target, inputs, top = sys.argv[1:4]
    data = json.load(sys.stdin)["data"][0]
    totals = data["totals"]
    print(f"{target}: {inputs} inputs replayed; net/ lines {figure(totals, 'lines').strip()},"
          f" regions {figure(totals, 'regions').strip()}")
    files = sorted(data["files"],
                   key=lambda f: (f["summary"]["lines"]["percent"], f["filename"]))
    prefix = top.rstrip("/") + "/"
    width = max((len(f["filename"].removeprefix(prefix)) for f in files), default=4)
    print(f"  {'file':<{width}}  {'lines':<22}  regions")
    for f in files:
        name = f["filename"].removeprefix(prefix)
        print(f"  {name:<{width}}  {figure(f['summary'], 'lines'):<22}  {figure(f['summary'], 'regions')}")


if __name__ == "__main__":
    main()
