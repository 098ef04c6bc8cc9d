#!/usr/bin/env python3
"""Line coverage per product folder, from the counts a run of the suite left in a build folder
of the coverage preset, read through gcov's JSON form.

    python3 .ci/coverage.py BUILD_FOLDER [--lines FOLDER ...]

A line counts once however many objects hold it (the inline functions of a header are compiled
into every source that includes it), and it is reached when any of them ran it. With --lines,
the lines no test reached in the folders named are listed too, as ranges per file.
"""
import argparse
import gzip
import json
import os
import subprocess
import sys

FOLDERS = ["numeric", "logging", "arrayfile", "model", "driver", "qntread", "plot", "qntdump"]


def count_files(build):
    for root, _, names in os.walk(build):
        for name in names:
            if name.endswith(".gcda"):
                yield os.path.join(root, name)


def read_counts(build, source):
    """{path relative to the source folder: {line: reached}} for the product folders."""
    lines = {}
    scratch = os.path.join(build, "coverage-json")
    os.makedirs(scratch, exist_ok=True)
    data = sorted(count_files(build))
    for start in range(0, len(data), 50):
        subprocess.run(["gcov", "--json-format", "--preserve-paths"] + data[start:start + 50],
                       cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    for name in sorted(os.listdir(scratch)):
        if not name.endswith(".gcov.json.gz"):
            continue
        with gzip.open(os.path.join(scratch, name), "rt") as stream:
            report = json.load(stream)
        os.remove(os.path.join(scratch, name))
        base = report.get("current_working_directory", build)
        for entry in report["files"]:
            path = os.path.relpath(os.path.normpath(os.path.join(base, entry["file"])), source)
            if path.split(os.sep)[0] not in FOLDERS:
                continue
            reached = lines.setdefault(path, {})
            for line in entry["lines"]:
                number = line["line_number"]
                reached[number] = reached.get(number, False) or line["count"] > 0
    return lines


def ranges(numbers):
    out, first, last = [], None, None
    for n in sorted(numbers):
        if first is not None and n == last + 1:
            last = n
            continue
        if first is not None:
            out.append(str(first) if first == last else f"{first}-{last}")
        first = last = n
    if first is not None:
        out.append(str(first) if first == last else f"{first}-{last}")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--lines", nargs="*", default=[], metavar="FOLDER")
    arguments = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines = read_counts(os.path.abspath(arguments.build), source)
    if not lines:
        sys.exit("no coverage counts under " + arguments.build)
    total_lines = total_reached = 0
    print(f"{'folder':<12}{'lines':>8}{'reached':>9}{'coverage':>10}")
    for folder in FOLDERS:
        files = [p for p in lines if p.split(os.sep)[0] == folder]
        count = sum(len(lines[p]) for p in files)
        reached = sum(sum(lines[p].values()) for p in files)
        total_lines += count
        total_reached += reached
        share = 100.0 * reached / count if count else 100.0
        print(f"{folder + '/':<12}{count:>8}{reached:>9}{share:>9.1f}%")
    print(f"{'all':<12}{total_lines:>8}{total_reached:>9}"
          f"{100.0 * total_reached / total_lines:>9.1f}%")
    for folder in arguments.lines:
        for path in sorted(p for p in lines if p.split(os.sep)[0] == folder.rstrip("/")):
            missed = [n for n, hit in lines[path].items() if not hit]
            if missed:
                noun = "line" if len(missed) == 1 else "lines"
                print(f"{path}: {len(missed)} {noun} not reached: {', '.join(ranges(missed))}")


if __name__ == "__main__":
    main()
