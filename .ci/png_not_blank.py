#!/usr/bin/env python3
"""Exits 0 when the 8-bit PNG given has pixels of more than one value, 1 when it is blank."""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG file")
at, compressed = 8, b""
while at < len(data):
    (length,) = struct.unpack(">I", data[at:at + 4])
    kind = data[at + 4:at + 8]
    if kind == b"IHDR":
        width, height, depth, colour_type, _, _, interlace = struct.unpack(
            ">IIBBBBB", data[at + 8:at + 21])
    elif kind == b"IDAT":
        compressed += data[at + 8:at + 8 + length]
    at += 12 + length
if depth != 8 or interlace != 0:
    sys.exit("only 8-bit, non-interlaced PNG files are checked")
channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
stride = width * channels
raw = zlib.decompress(compressed)
previous = bytearray(stride)
values = set()
for y in range(height):
    kind = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):  # undo the row's filter
        a = line[i - channels] if i >= channels else 0
        b = previous[i]
        c = previous[i - channels] if i >= channels else 0
        if kind == 1:
            line[i] = (line[i] + a) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + b) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    values.update(bytes(line[i:i + channels]) for i in range(0, stride, channels))
    previous = line
print(f"{sys.argv[1]}: {width}x{height}, {len(values)} distinct pixel values")
sys.exit(0 if len(values) > 1 else 1)
