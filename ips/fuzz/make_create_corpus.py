#!/usr/bin/env python3
"""Writes the seed corpus of create_fuzz: two bytes choosing where the rest splits, then
ORIGINAL and MODIFIED. Run from anywhere; it writes next to itself into create_corpus/."""
import os
import random
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "create_corpus")
os.makedirs(here, exist_ok=True)
rng = random.Random(1)


def seed(name, original, modified):
    with open(os.path.join(here, name), "wb") as f:
        f.write(struct.pack(">H", len(original)) + original + modified)


base = bytes(rng.randrange(256) for _ in range(600))
seed("identical", base, base)
seed("empty-original", b"", base[:100])
seed("emptied", base, b"")
seed("grown-zeros", base, base + bytes(40) + b"\x07" + bytes(9))
seed("shrunk", base, base[:200])
seed("moved", base, base[300:] + base[:300])
seed("inserted", base, base[:250] + b"new bytes here" + base[250:])
seed("runs", base, base[:100] + b"\xff" * 300 + base[400:])
seed("repeated", base, base + base[100:200] * 3)
seed("scattered", base, bytes(b ^ (0x5A if i % 7 == 0 else 0) for i, b in enumerate(base)))
block = base[:64]
edited = bytearray(block)
edited[5] ^= 0xFF
edited[40] = 0
seed("repeated-edits", block * 16, bytes(edited) * 16)
seed("zeros-set-every-100", bytes(1000), bytes(0xFF if i % 100 == 3 else 0 for i in range(1000)))
# Past one 64 KiB block of the GBA APS kind (the split is at most 65535 bytes in), and an N64 image (Z64 order) that the N64 kind
# checks by its header.
large = bytes(rng.randrange(256) for _ in range(65000))
seed("two-blocks", large, large[:100] + b"x" + large[101:] + large[:3000])
n64 = b"\x80\x37\x12\x40" + bytes(rng.randrange(256) for _ in range(300))
seed("n64-image", n64, n64[:0x80] + b"\0" * 20 + n64[0xA0:])
# A second file that reads as a JSON object: the EBP maker takes it as the patch's metadata.
seed("json-object", b"short", b'{"title": "Fix \\u00e9", "author": "Me", "x": [1, {"y": null}]}')
