#!/usr/bin/env python3
"""Writes the seed corpus of run_fuzz: a byte of options, then a seed of ips_fuzz (two bytes
choosing the ROM size, then a patch: here times 3, there times 37). Each seed of ips_fuzz goes in
once, run in place; added to them, the whole-run cases: sizes near 2^64, records far past the
ROM, final sizes that read as text. Run from anywhere; it writes next to itself into
run_corpus/.

`make_run_corpus.py --variants DIR` writes into DIR each seed of ips_fuzz under the other sets of
options it is replayed with (scripts/test-fuzz.sh adds them to the stored corpus), so that the
corpus does not hold copies that differ in one byte."""
import os
import struct
import sys
import zlib

from patch_numbers import number

here = os.path.dirname(os.path.abspath(__file__))
out_dir = os.path.join(here, "run_corpus")
os.makedirs(out_dir, exist_ok=True)

CHECK, NO_BACKUP, OUTPUT, FORCE, REVERT, ROM_IS_SOURCE, EARLIER_BACKUP = 1, 2, 4, 8, 16, 32, 64
DPS_NAME = 128


def seed(name, options, rom_units, patch):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(bytes([options]) + struct.pack(">H", rom_units) + patch)


def sealed(body):
    """The source and target CRC32s (the fuzzer sets the source's and the patch's right)."""
    body += struct.pack("<II", 0, 0)
    return body + struct.pack("<I", zlib.crc32(body))


# The sets of options each seed of ips_fuzz is replayed with besides its own (in place, none).
VARIANTS = (("out", OUTPUT), ("check", CHECK), ("source", ROM_IS_SOURCE | EARLIER_BACKUP))


def ips_fuzz_seeds():
    """The names and bytes of the seeds of ips_fuzz."""
    for name in sorted(os.listdir(os.path.join(here, "corpus"))):
        with open(os.path.join(here, "corpus", name), "rb") as f:
            yield name, f.read()


if len(sys.argv) == 3 and sys.argv[1] == "--variants":
    for name, data in ips_fuzz_seeds():
        for tag, options in VARIANTS:
            with open(os.path.join(sys.argv[2], f"{name}-{tag}"), "wb") as f:
                f.write(bytes([options]) + data)
    sys.exit(0)
if len(sys.argv) != 1:
    sys.exit("usage: make_run_corpus.py [--variants DIR]")

for name, data in ips_fuzz_seeds():
    with open(os.path.join(out_dir, f"{name}-in-place"), "wb") as f:
        f.write(bytes([0]) + data)

MAX = 2**64 - 1
seed("ups-size-2^64-1", ROM_IS_SOURCE, 0, sealed(b"UPS1" + number(11) + number(MAX)))
seed("ups-size-2^63", ROM_IS_SOURCE | CHECK, 0, sealed(b"UPS1" + number(11) + number(2**63)))
quarter = 2**62
seed("bps-size-2^64-1-filled", ROM_IS_SOURCE, 0,
     sealed(b"BPS1" + number(37) + number(MAX) + number(0) + number(0 << 2 | 1) + b"\x01"
            + b"".join(number((q - 1) << 2 | 3) + number(0)
                       for q in (quarter, quarter, quarter, quarter - 2))))
seed("bps-1-GiB-target-copy", ROM_IS_SOURCE, 0,
     sealed(b"BPS1" + number(37) + number(2**30) + number(0) + number(0 << 2 | 1) + b"\x01"
            + number((2**30 - 2) << 2 | 3) + number(0)))
seed("ips32-far-record", 0, 1, b"IPS32" + struct.pack(">IH", 0xFFFF0000, 1) + b"\x07EEOF")
seed("ips32-far-record-out", OUTPUT, 1, b"IPS32" + struct.pack(">IH", 0x10000, 1) + b"\x07"
     + struct.pack(">IH", 0x200000, 2) + b"ab" + b"EEOF")
seed("ips-final-size-reads-as-json", 0, 2, b"PATCH" + b"\0\0\x01\0\x01z" + b"EOF{ }")
seed("ips-changed-back", 0, 2, b"PATCH" + b"\0\0\x01\0\x01z" + b"\0\0\x01\0\x01\x8a" + b"EOF")
seed("ups-revert", REVERT | ROM_IS_SOURCE, 0,
     sealed(b"UPS1" + number(37) + number(40) + number(2) + b"\x01\x02\0"))


def dps(original_size, records):
    """A DPS patch: the header, then records of (offset, bytes) or (offset, (source, length))."""
    body = b"name".ljust(64, b"\0") + b"me".ljust(64, b"\0") + b"1.0".ljust(64, b"\0")
    body += b"\0\x01" + struct.pack("<I", original_size)
    for offset, what in records:
        if isinstance(what, tuple):
            body += b"\0" + struct.pack("<III", offset, what[0], what[1])
        else:
            body += b"\x01" + struct.pack("<II", offset, len(what)) + what
    return body


for options in (DPS_NAME, DPS_NAME | OUTPUT, DPS_NAME | CHECK):
    seed(f"dps-{options}", options, 10, dps(30, [(0, (0, 20)), (20, b"new bytes!"), (5, (25, 5))]))
seed("dps-gap", DPS_NAME, 10, dps(30, [(0, (0, 10)), (20, b"x")]))


def xdelta_seed(name, options, units, xdelta_options):
    """An xdelta patch made by Debian's xdelta3 for the run's own ROM of `units` x 3 bytes."""
    import subprocess
    import tempfile
    rom = bytes((i * 131 + 7) & 0xFF for i in range(units * 3))
    modified = rom[:50] + b"patched" + rom[60:] + rom[:100]
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, n) for n in ("rom", "modified", "patch")]
        open(paths[0], "wb").write(rom)
        open(paths[1], "wb").write(modified)
        subprocess.run(["xdelta3", "-e", "-f"] + xdelta_options + ["-s"] + paths, check=True)
        seed(name, options, units, open(paths[2], "rb").read())


xdelta_seed("xdelta-in-place", 0, 400, [])
xdelta_seed("xdelta-check-no-checksums", CHECK, 400, ["-n", "-S", "djw"])
xdelta_seed("xdelta-forced-output", FORCE | OUTPUT, 300, ["-A"])

# APS and RUP seeds of ips_fuzz with the options only they use: reverting a RUP patch, and
# --force over the checks of APS (a ROM that is not the GBA source, an N64 header that differs).
for name, options in (("rup-grow", REVERT | ROM_IS_SOURCE), ("rup-files", REVERT | OUTPUT),
                      ("rup-shrink", REVERT | FORCE), ("aps-gba-shrink", FORCE | OUTPUT),
                      ("aps-n64-image", FORCE)):
    with open(os.path.join(here, "corpus", name), "rb") as f:
        data = f.read()
    with open(os.path.join(out_dir, f"{name}-{options}"), "wb") as f:
        f.write(bytes([options]) + data)

# Stacks: the top bit of the size applies the patch twice in one run, through the files
# between the steps; with the size's lowest bit set, --fix-checksum as well.
STACK = 0x8000
seed("stack-ips", 0, STACK | 2, b"PATCH" + b"\0\0\x01\0\x02zz" + b"\0\0\x40\0\0\0\x10q" + b"EOF")
seed("stack-ips-fix-checksum", OUTPUT, STACK | 3, b"PATCH" + b"\0\0\x01\0\x01z" + b"EOF")
seed("stack-ups-twice", ROM_IS_SOURCE, STACK | 0, sealed(b"UPS1" + number(37) + number(40)
                                                         + number(2) + b"\x01\x02\0"))
seed("stack-bps-check", ROM_IS_SOURCE | CHECK, STACK | 0,
     sealed(b"BPS1" + number(37) + number(37) + number(0) + number(36 << 2 | 0)))
