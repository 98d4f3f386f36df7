#!/usr/bin/env python3
"""Writes a realistic pair of ROM images for the patch-making benchmark: an original of 7/8
of SIZE bytes and a modified one of SIZE bytes (a grown ROM), made by the edits a ROM hack
makes. Fixed seeds: the same files every time.

The original: banks of code-like bytes (a skewed mix of common opcodes and operands),
graphics tiles (a few hundred distinct 16-byte tiles, repeated with small variations),
text (words of a small vocabulary, each string ending in 0), 16-bit pointer tables, and
0xFF padding.

The modified one: text rewritten in place and a script bank rebuilt with longer strings
(everything after it shifts), new code inserted at a few places (shifting the rest of its
bank), blocks moved to the new space at the end, pointer tables shifted by the moves, a few
thousand single bytes changed (stats, palettes), and the ROM grown with new graphics and
padding.

Two more pairs, named instead of sized, are periodic: the same edit repeated at a fixed
distance, which a patch can write once and then copy from what it has written.
  zeros-4k:  the original 16 MiB of zeros; the modified one the same with the byte at every
             multiple of 4096 set to 0xFF.
  blocks-4k: the original 4 MiB made of one 4 KiB block of random bytes, repeated; the
             modified one the same with byte 100 of every block inverted (so it is one
             repeated block too).

Usage: make_pair.py SIZE|zeros-4k|blocks-4k ORIGINAL MODIFIED
       (SIZE in bytes: 256 KiB, or a multiple of 1 MiB)
"""
import random
import struct
import sys

WORDS = (b"the hero sword king castle dragon magic potion door key dungeon village "
         b"gold shield you have found a cave north south east west speak with old man "
         b"treasure chest it is dangerous to go alone take this princess rescued").split()


def code(rng, n):
    common = [0xA9, 0x8D, 0xAD, 0x20, 0x60, 0xC9, 0xD0, 0xF0, 0x85, 0xA5, 0xE8, 0xC8,
              0x4C, 0xBD, 0x9D, 0x18, 0x69, 0x38, 0xE9, 0x00, 0x01, 0x02, 0x80, 0x7E]
    out = bytearray(rng.choice(common) if rng.random() < 0.55 else rng.randrange(256)
                    for _ in range(n))
    return bytes(out)


def tiles(rng, n, palette):
    out = bytearray()
    while len(out) < n:
        t = bytearray(rng.choice(palette))
        if rng.random() < 0.3:
            t[rng.randrange(16)] ^= 1 << rng.randrange(8)
        out += t
    return bytes(out[:n])


def text(rng, n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 12))) + b"\0"
    return bytes(out[:n])


def pointers(rng, n, base):
    count = n // 2
    values = sorted(rng.randrange(0x8000) for _ in range(count))
    return b"".join(struct.pack("<H", (base + v) & 0xFFFF) for v in values)


def periodic(name):
    if name == "zeros-4k":
        original = bytes(16 << 20)
        modified = bytearray(original)
        modified[::4096] = b"\xff" * (len(modified) // 4096)
        return original, bytes(modified)
    if name == "blocks-4k":
        rng = random.Random(4096)
        block = bytes(rng.randrange(256) for _ in range(4096))
        changed = bytearray(block)
        changed[100] ^= 0xFF
        return block * 1024, bytes(changed) * 1024
    return None


def main():
    pair = periodic(sys.argv[1])
    if pair:
        for name, data in zip(sys.argv[2:4], pair):
            with open(name, "wb") as f:
                f.write(data)
        return
    size = int(sys.argv[1])
    rng = random.Random(size)
    bank = 0x10000 if size >= 1 << 20 else 0x4000  # whole banks in the original
    original_size = size - size // 8
    palette = [bytes(rng.randrange(256) for _ in range(16)) for _ in range(400)]

    banks = []
    for i in range(original_size // bank):
        kind = ["code", "code", "tiles", "tiles", "text", "table", "pad"][i % 7]
        if kind == "code":
            b = code(rng, bank)
        elif kind == "tiles":
            b = tiles(rng, bank, palette)
        elif kind == "text":
            b = text(rng, bank - bank // 8) + b"\xff" * (bank // 8)
        elif kind == "table":
            b = pointers(rng, bank // 8, 0x8000) + code(rng, bank - bank // 8)
        else:
            b = code(rng, bank // 4) + b"\xff" * (bank - bank // 4)
        banks.append((kind, bytearray(b)))
    original = b"".join(b for _, b in banks)
    assert len(original) == original_size

    rng = random.Random(size + 1)
    modified = []
    moved = []
    rebuilt = False
    for kind, b in banks:
        b = bytearray(b)
        if kind == "text":
            if not rebuilt:
                # The script bank rebuilt with longer strings: its text shifts.
                rebuilt = True
                b = bytearray(text(rng, bank - bank // 16)) + b"\xff" * (bank // 16)
            else:
                # Strings rewritten in place, same length.
                for _ in range(40):
                    at = rng.randrange(len(b) - 40)
                    word = rng.choice(WORDS)
                    b[at:at + len(word)] = word
        elif kind == "code" and rng.random() < 0.3:
            # New code inserted: the rest of the bank shifts, its end is cut.
            at = rng.randrange(bank // 16, bank - bank // 16)
            new = code(rng, rng.randrange(64, 1024))
            b = (b[:at] + new + b[at:])[:bank]
        elif kind == "table":
            # A pointer table shifted by the moves.
            delta = rng.randrange(1, 0x400)
            for k in range(0, bank // 8, 2):
                v = struct.unpack_from("<H", b, k)[0]
                struct.pack_into("<H", b, k, (v + delta) & 0xFFFF)
        elif kind == "tiles" and rng.random() < 0.2:
            # Graphics moved to the new space; their place reused by new tiles.
            at = rng.randrange(0, bank - bank // 4)
            moved.append(bytes(b[at:at + bank // 4]))
            b[at:at + bank // 4] = tiles(rng, bank // 4, palette[:50])
        modified.append(b)
    modified = bytearray(b"".join(modified))
    # Single bytes: stats, palettes, flags.
    for _ in range(len(modified) // 4096):
        modified[rng.randrange(len(modified))] = rng.randrange(256)
    # The grown part: moved blocks, new graphics, padding.
    grown = bytearray(b"".join(moved))
    grown += tiles(rng, (size - original_size) // 4, palette)
    grown += code(rng, (size - original_size) // 8)
    grown = grown[:size - original_size]
    grown += b"\xff" * (size - original_size - len(grown))
    modified += grown
    assert len(modified) == size

    with open(sys.argv[2], "wb") as f:
        f.write(original)
    with open(sys.argv[3], "wb") as f:
        f.write(modified)


if __name__ == "__main__":
    main()
