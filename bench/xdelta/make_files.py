#!/usr/bin/env python3
"""Files for the xdelta benchmark.

  make_files.py big ORIGINAL16 MODIFIED16 ORIGINAL MODIFIED COPIES
      A pair of COPIES times the 16 MiB pair (made by bench/create/make_pair.py), each copy
      told apart by its index in its first bytes: a disc image's worth of realistic edits.
  make_files.py sparse ROM PATCH SIZE
      A sparse ROM of SIZE bytes (zeros, nothing stored) and a patch for it, made here as
      xdelta3 would make it but without reading gigabytes of zeros: windows of 8 MiB that
      copy the ROM, and one in the middle that also adds a few bytes.
"""
import struct
import sys

WINDOW = 8 << 20


def integer(v):
    digits = [v & 0x7F]
    v >>= 7
    while v:
        digits.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(digits)


def window(position, length, add=b""):
    """A window copying `length` bytes of the ROM from `position`, with `add` put over its
    start: ADD of the new bytes, then COPY of the rest."""
    inst, addr = b"", b""
    if add:
        inst += bytes([1]) + integer(len(add))  # ADD, size follows
    copy = length - len(add)
    inst += bytes([19]) + integer(copy)  # COPY, size follows, address "self"
    addr += integer(len(add))
    delta = (integer(length) + b"\0" + integer(len(add)) + integer(len(inst)) +
             integer(len(addr)) + add + inst + addr)
    return b"\x01" + integer(length) + integer(position) + integer(len(delta)) + delta


def sparse(rom, patch, size):
    with open(rom, "wb") as f:
        f.truncate(size)
    out = bytearray(b"\xD6\xC3\xC4\x00\x00")
    for position in range(0, size, WINDOW):
        length = min(WINDOW, size - position)
        add = b"patched!" if position == (size // 2) // WINDOW * WINDOW else b""
        out += window(position, length, add)
    open(patch, "wb").write(out)


def big(original16, modified16, original, modified, copies):
    a, b = open(original16, "rb").read(), open(modified16, "rb").read()
    with open(original, "wb") as fa, open(modified, "wb") as fb:
        for i in range(copies):
            tag = struct.pack("<I", i)
            fa.write(tag + a[4:])
            fb.write(tag + b[4:])


if sys.argv[1] == "big":
    big(*sys.argv[2:6], int(sys.argv[6]))
elif sys.argv[1] == "sparse":
    sparse(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    sys.exit("usage: make_files.py big|sparse ...")
