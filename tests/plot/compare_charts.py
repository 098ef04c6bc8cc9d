#!/usr/bin/env python3
"""Draws the same charts with two qntdump binaries and compares them byte for byte.

Usage: compare_charts.py OLD_QNTDUMP NEW_QNTDUMP [--make DIR] [FILE ...]

For every FILE, every variable and member the listing shows is drawn with --svg, at the default
size and at 200x120, and against every real vector of the file (--time); the variables at the top
level are drawn through a pipe too. Each run's exit status, standard output and standard error
must be the same from both binaries. With --make DIR, files made here are drawn too (written into
DIR): signals before and after their times, with gaps, infinities and lone samples, of several
classes and shapes, in both byte orders, compressed, and one of 10^7 rows of four columns stored
before its time. Exits 0 when every chart is the same, 1 otherwise.
"""
import math
import os
import struct
import subprocess
import sys
import zlib

HEADER = b"QUENTO 5.0 QNT-file".ljust(124, b" ")


def element(kind, data, order):
    """A data element: its tag and its bytes padded to 8."""
    pad = (-len(data)) % 8
    return struct.pack(order + "II", kind, len(data)) + data + b"\0" * pad


# Array class, element type and struct format of each kind of values made here.
KINDS = {
    "double": (6, 9, "d"),
    "single": (7, 7, "f"),
    "int8": (8, 1, "b"),
    "int16 as int8": (10, 1, "b"),
    "uint16": (11, 4, "H"),
}


def matrix(name, dims, values, kind="double", order="<", imaginary=None):
    """A numeric matrix element of the values (column-major)."""
    array_class, element_type, code = KINDS[kind]
    flags = array_class | (0x800 if imaginary is not None else 0)
    body = element(6, struct.pack(order + "II", flags, 0), order)
    body += element(5, struct.pack(order + "%di" % len(dims), *dims), order)
    body += element(1, name.encode(), order)
    body += element(element_type, struct.pack(order + "%d%s" % (len(values), code), *values), order)
    if imaginary is not None:
        body += element(element_type,
                        struct.pack(order + "%d%s" % (len(imaginary), code), *imaginary), order)
    return struct.pack(order + "II", 14, len(body)) + body


def compressed(matrix_bytes, order="<"):
    packed = zlib.compress(matrix_bytes)
    return struct.pack(order + "II", 15, len(packed)) + packed


def header(order):
    return HEADER + (b"\x00\x01IM" if order == "<" else b"\x01\x00MI")


def sines(rows, columns):
    return [math.sin(0.003 * r * (c + 1)) + (5 if r == 777 * (c + 1) else 0)
            for c in range(columns) for r in range(rows)]


def gapped(rows):
    out = []
    for r in range(rows):
        if r < rows // 2:
            out.append(math.nan if r % 2 else math.cos(0.01 * r))
        elif r < rows // 2 + 40:
            out.append(math.inf)
        elif r < rows * 3 // 4:
            out.append(math.nan if r % 7 else 0.1 * (r % 5))
        else:
            out.append(0.5 * (r % 13))
    return out


def made_files(folder):
    """Pairs of a signal y and its time t, each written with the time first and last."""
    def time(rows, order="<", power=1, step=0.001):
        return matrix("t", [rows, 1], [step * r ** power for r in range(rows)], order=order)

    cut = sines(20000, 2)
    cut[1020] = cut[8190] = cut[20000 + 2040] = math.nan
    equal = sines(2000, 1) * 4
    cases = {
        "two_columns": (matrix("y", [20000, 2], sines(20000, 2)), time(20000)),
        "cut_by_gaps": (matrix("y", [20000, 2], cut), time(20000)),
        "big_endian": (matrix("y", [20000, 2], sines(20000, 2), order=">"), time(20000, ">")),
        "compressed": (compressed(matrix("y", [20000, 2], sines(20000, 2))),
                       compressed(time(20000))),
        "lone_samples": (matrix("y", [8000, 1], gapped(8000)), time(8000, power=2, step=1e-6)),
        "complex": (matrix("y", [3000, 2], sines(3000, 2),
                           imaginary=[-0.5 * v for v in sines(3000, 2)]), time(3000)),
        "int16_as_int8": (matrix("y", [5000, 1], [i % 255 - 127 for i in range(5000)],
                                 "int16 as int8"), time(5000)),
        "uint16": (matrix("y", [5000, 2], [(i * 37) % 65536 for i in range(10000)], "uint16"),
                   time(5000)),
        "single": (matrix("y", [4000, 1], [math.sin(0.002 * i) * 1e3 for i in range(4000)],
                          "single"), time(4000)),
        "three_dimensions": (matrix("y", [1, 2, 5000], sines(5000, 2)), time(5000)),
        "row_vector": (matrix("y", [1, 5000], sines(5000, 1)), time(5000)),
        "few_rows": (matrix("y", [10, 1], [1, 2, math.nan, 4, 5, 6, math.nan, 8, 9, 0]),
                     time(10)),
        "equal_lines": (matrix("y", [2000, 4], equal), time(2000)),
        "falling_time": (matrix("y", [300, 1], sines(300, 1)),
                         matrix("t", [300, 1], [r - (2 if r == 200 else 0) for r in range(300)])),
        "nan_time": (matrix("y", [300, 1], sines(300, 1)),
                     matrix("t", [300, 1], [math.nan if r == 150 else r for r in range(300)])),
        "short_time": (matrix("y", [300, 1], sines(300, 1)), time(299)),
        "late_nan_time": (matrix("y", [100000, 1], sines(100000, 1)),
                          matrix("t", [100000, 1],
                                 [math.nan if r == 77777 else r for r in range(100000)])),
        "late_falling_time": (matrix("y", [100000, 1], sines(100000, 1)),
                              matrix("t", [100000, 1],
                                     [math.nextafter(r - 1, -math.inf) if r == 77778 else r
                                      for r in range(100000)])),
        "long_time": (matrix("y", [300000, 1], sines(300000, 1)), time(300000)),
    }
    paths = []
    for name, (signal, t) in cases.items():
        order = ">" if name == "big_endian" else "<"
        for label, body in (("signal_first", signal + t), ("time_first", t + signal)):
            path = os.path.join(folder, "%s_%s.qnt" % (name, label))
            with open(path, "wb") as out:
                out.write(header(order) + body)
            paths.append(path)
    # 10^7 rows of four columns before their time, as the benchmark draws them.
    rows = 10 ** 7
    path = os.path.join(folder, "ten_million_signal_first.qnt")
    with open(path, "wb") as out:
        out.write(header("<"))
        import array
        values = array.array("d", (math.sin(1e-6 * r * (c + 1)) + (r == 1234567 * (c + 1))
                                   for c in range(4) for r in range(rows)))
        times = array.array("d", (1e-3 * r for r in range(rows)))
        for name, dims, data in (("v", [rows, 4], values), ("t", [rows, 1], times)):
            body = element(6, struct.pack("<II", 6, 0), "<")
            body += element(5, struct.pack("<2i", *dims), "<")
            body += element(1, name.encode(), "<")
            raw = data.tobytes()
            body += struct.pack("<II", 9, len(raw)) + raw
            out.write(struct.pack("<II", 14, len(body)) + body)
    paths.append(path)
    return paths


def listing(qntdump, path):
    """Every path the listing shows, and the real vectors among them (the time candidates)."""
    lines = subprocess.run([qntdump, path], capture_output=True).stdout.decode(errors="replace")
    paths, vectors, parents = [], [], []
    for line in lines.splitlines():
        if not line.strip():
            continue
        depth = (len(line) - len(line.lstrip(" "))) // 2
        fields = line.split()
        if len(fields) < 3:
            continue
        name, dims = fields[0], fields[2]
        del parents[depth:]
        if depth == 0:
            full = name
        elif name.startswith("(") or name.startswith("{"):
            full = parents[-1] + name
        else:
            full = parents[-1] + "." + name
        parents.append(full)
        paths.append(full)
        shape = dims.split("x")
        numeric = fields[1] not in ("struct", "cell", "char", "sparse") and "complex" not in fields
        if numeric and len(shape) == 2 and "1" in shape:
            vectors.append(full)
    return paths, vectors


def run(qntdump, arguments, pipe_from=None):
    if pipe_from:
        with open(pipe_from, "rb") as source:
            done = subprocess.run([qntdump] + arguments, stdin=source, capture_output=True)
    else:
        done = subprocess.run([qntdump] + arguments, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 2:
        sys.exit(__doc__)
    old, new, files = arguments[0], arguments[1], arguments[2:]
    if len(files) >= 2 and files[0] == "--make":
        os.makedirs(files[1], exist_ok=True)
        files = files[2:] + made_files(files[1])
    charts = drawn = differing = 0
    for path in files:
        paths, vectors = listing(new, path)
        for variable in paths:
            runs = []
            for size in ([], ["--size", "200x120"]):
                runs.append((size + [path, variable], None))
                for time in vectors:
                    runs.append((["--time", time] + size + [path, variable], None))
            if "." not in variable and "(" not in variable and "{" not in variable:
                runs.append((["/dev/stdin", variable], path))
                for time in vectors:
                    runs.append((["--time", time, "/dev/stdin", variable], path))
            for extra, piped in runs:
                command = ["--svg"] + extra
                before, after = run(old, command, piped), run(new, command, piped)
                charts += 1
                drawn += after[0] == 0
                if before != after:
                    differing += 1
                    print("differs: qntdump %s%s (status %d, %d bytes; before %d, %d bytes)" % (
                        " ".join(command), " < " + piped if piped else "", after[0],
                        len(after[1]), before[0], len(before[1])))
    print("%d charts of %d files: %d drawn, %d refused, %d differ" % (
        charts, len(files), drawn, charts - drawn, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
