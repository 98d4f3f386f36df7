#!/usr/bin/env python3
"""Checks `Ips --info --json` against docs/ips-info.schema.json for a patch of every format:
those `Ips --create` makes, PMSR and DPS written here, and the xdelta and BDF patches that
Debian's xdelta3 and bsdiff made (make_tool_fixtures.sh); `Ips --info --json` on ROMs against
docs/ips-rom-info.schema.json; `Ips --info --json` that fails (a missing file, another
patcher's patch, a wrong command line) against both; and apply runs' `--json` against
docs/ips-run.schema.json. Also that each schema refuses an object with a renamed key, so that
a key renamed in Ips fails here.

Usage: info_schema_test.py IPS SCHEMA TOOL_FIXTURES_DIR ROM_SCHEMA RUN_SCHEMA
"""
import json
import pathlib
import random
import struct
import subprocess
import sys
import tempfile
import zlib

import jsonschema


def run(ips, *args):
    return subprocess.run([ips, *args], capture_output=True, check=False)


def validator_of(path):
    schema = json.loads(pathlib.Path(path).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def check_objects(validator, runs, what, failures):
    """Each run's standard output is one object the schema takes; a renamed key is refused."""
    objects = []
    for args, out in runs:
        if out.count("\n") != 1:
            failures.append(f"{what} {args}: output {out!r}")
            continue
        obj = json.loads(out)
        objects.append(obj)
        for error in validator.iter_errors(obj):
            failures.append(f"{what} {args}: {error.json_path}: {error.message}")
    if objects:
        renamed = dict(objects[0])
        key = next(iter(renamed))
        renamed[key + "_renamed"] = renamed.pop(key)
        if validator.is_valid(renamed):
            failures.append(f"the {what} schema takes a renamed key")
    return objects


def check_roms_and_runs(ips, d, info_schema, rom_schema, run_schema):
    failures = []
    # ROMs: plain, with a copier header, an N64 ROM byte-swapped, a GBA header, named by a DAT.
    rng = random.Random(6)
    plain = bytes(rng.randrange(256) for _ in range(0x8000))
    (d / "plain.bin").write_bytes(plain)
    (d / "copier.smc").write_bytes(bytes(512) + plain)
    (d / "game.v64").write_bytes(b"\x37\x80\x40\x12" + plain[4:])
    gba = bytearray(plain)
    gba[3], gba[0xB2] = 0xEA, 0x96
    (d / "game.gba").write_bytes(bytes(gba))
    crc = "%08x" % zlib.crc32(plain)
    (d / "roms.dat").write_text(f'game ( name "Plain" rom ( name plain.bin size {len(plain)} crc {crc} ) )\n')
    runs = []
    for name in ("plain.bin", "copier.smc", "game.v64", "game.gba"):
        for dats in ([], ["--dat", str(d / "roms.dat")], ["--dat", str(d / "missing.dat")]):
            args = ["--info", "--json", *dats, str(d / name)]
            r = run(ips, *args)
            if r.returncode != 0:
                failures.append(f"{args}: exit {r.returncode}: {r.stderr.decode()}")
            runs.append((args, r.stdout.decode()))
    objects = check_objects(validator_of(rom_schema), runs, "ROM info", failures)
    if not any(o.get("dat") for o in objects):
        failures.append("no ROM was named by the DAT")
    if not any(o.get("warnings") for o in objects):
        failures.append("no ROM info warned of a DAT")

    # Failures: one object with the exit status and the errors, which both --info schemas take.
    (d / "old.rup").write_bytes(b"NINJA1B " + bytes(32))
    cases = [
        ["--info", "--json", str(d / "missing.ips")],
        ["--info", "--json", str(d / "old.rup")],
        ["--info", "--json", "--bogus", str(d / "plain.bin")],
    ]
    runs = [(args, run(ips, *args).stdout.decode()) for args in cases]
    for schema in (info_schema, rom_schema):
        objects = check_objects(validator_of(schema), runs, f"failed info ({schema})", failures)
        exits = sorted(o.get("exit") for o in objects)
        if exits != [1, 2, 64] or not all(o.get("errors") for o in objects):
            failures.append(f"failed info: exits {exits}, objects {objects}")

    # Apply runs: patched, checked, already patched, a wrong ROM, two patches, a usage error.
    (d / "rom.bin").write_bytes(plain)
    changed = bytearray(plain)
    changed[5] ^= 1
    (d / "changed.bin").write_bytes(bytes(changed))
    run(ips, "--create", str(d / "plain.bin"), str(d / "changed.bin"), str(d / "p.bps"))
    run(ips, "--create", str(d / "plain.bin"), str(d / "changed.bin"), str(d / "p.ips"))
    cases = [
        ["--json", "--check", str(d / "rom.bin"), str(d / "p.bps")],
        ["--json", str(d / "rom.bin"), str(d / "p.bps")],
        ["--json", str(d / "rom.bin"), str(d / "p.bps")],
        ["--json", "--no-backup", str(d / "rom.bin"), str(d / "p.ips"), str(d / "p.bps")],
        ["--json", str(d / "plain.bin"), str(d / "p.ips"), str(d / "p.bps")],
        ["--json", "--bogus", str(d / "rom.bin"), str(d / "p.bps")],
    ]
    runs = [(args, run(ips, *args).stdout.decode()) for args in cases]
    objects = check_objects(validator_of(run_schema), runs, "run", failures)
    results = [o.get("result") for o in objects]
    for expected in ("checked", "patched", "already_patched", "failed"):
        if expected not in results:
            failures.append(f"no run gave the result {expected!r}: {results}")
    return failures


def main():
    ips, schema_path, fixtures = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    schema = json.loads(pathlib.Path(schema_path).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []

    with tempfile.TemporaryDirectory() as tmp:
        d = pathlib.Path(tmp)
        rng = random.Random(5)
        original = bytes(rng.randrange(256) for _ in range(0x20000))
        modified = bytearray(original)
        modified[0x100:0x104] = b"\x01\x02\x03\x04"
        modified[0x1F000:0x1F010] = bytes(16)
        (d / "original.rom").write_bytes(original)
        (d / "modified.rom").write_bytes(bytes(modified))
        (d / "longer.rom").write_bytes(bytes(modified) + b"more")
        (d / "bps.txt").write_bytes(b"made for the test\x01")
        (d / "ebp.json").write_text('{"title": "T\\u00e9st", "author": "me"}')
        (d / "rup.json").write_text('{"title": "Hack", "website": "example.org"}')

        made = {
            "ips.ips": ("IPS", ["--ips"], "longer.rom"),
            "ebp.ebp": ("EBP", ["--ebp", "--metadata", str(d / "ebp.json")], "modified.rom"),
            "bps.bps": ("BPS", ["--bps", "--metadata", str(d / "bps.txt")], "longer.rom"),
            "ups.ups": ("UPS", ["--ups"], "longer.rom"),
            "n64.aps": ("APS", ["--aps-n64"], "modified.rom"),
            "gba.aps": ("APS", ["--aps-gba"], "modified.rom"),
            "rup.rup": ("RUP", ["--rup", "--metadata", str(d / "rup.json")], "longer.rom"),
            "ppf.ppf": ("PPF", ["--ppf", "--ppf-validate", "--ppf-undo"], "modified.rom"),
            "xdelta.xdelta": ("xdelta", ["--xdelta"], "longer.rom"),
        }
        expected = {}
        for name, (fmt, options, target) in made.items():
            r = run(ips, "--create", *options, str(d / "original.rom"), str(d / target), str(d / name))
            if r.returncode != 0:
                failures.append(f"--create {name}: exit {r.returncode}: {r.stderr.decode()}")
            expected[d / name] = fmt

        pmsr = b"PMSR" + struct.pack(">I", 2)
        pmsr += struct.pack(">II", 0x40, 3) + b"abc" + struct.pack(">II", 0x1000, 1) + b"z"
        (d / "mod.pmsr").write_bytes(pmsr)
        expected[d / "mod.pmsr"] = "PMSR"
        dps = bytearray(198)
        dps[0:4], dps[64:66], dps[128:131] = b"Name", b"me", b"1.0"
        dps[194:198] = struct.pack("<I", 16)
        dps += b"\x00" + struct.pack("<III", 0, 0, 8) + b"\x01" + struct.pack("<II", 8, 2) + b"hi"
        (d / "hack.dps").write_bytes(bytes(dps))
        expected[d / "hack.dps"] = "DPS"
        for p in sorted(fixtures.glob("*.xdelta")) + sorted(fixtures.glob("*.vcdiff")):
            expected[p] = "xdelta"
        for p in sorted(fixtures.glob("*.bdf")):
            expected[p] = "BDF"
        if not any(v == "BDF" for v in expected.values()):
            failures.append(f"no BDF fixtures in {fixtures}")

        # The source of every patch made here, named by a DAT: "wants" is a name.
        crc = "%08x" % zlib.crc32(original)
        (d / "original.dat").write_text(
            f'game ( name "Original" rom ( name original.rom size {len(original)} crc {crc} ) )\n')
        objects = []
        for path, fmt in expected.items():
            r = run(ips, "--info", "--json", "--dat", str(d / "original.dat"), str(path))
            out = r.stdout.decode()
            if r.returncode != 0 or out.count("\n") != 1:
                failures.append(f"{path.name}: exit {r.returncode}, output {out!r} {r.stderr!r}")
                continue
            obj = json.loads(out)
            objects.append(obj)
            if obj.get("format") != fmt:
                failures.append(f"{path.name}: format {obj.get('format')!r}, expected {fmt!r}")
            for error in validator.iter_errors(obj):
                failures.append(f"{path.name}: {error.json_path}: {error.message}")

        # Every optional key the schema names appears in some object: none is left untested.
        seen = set().union(*(o.keys() for o in objects)) if objects else set()
        for key in set(schema["$defs"]["patch"]["properties"]) - seen:
            failures.append(f"no patch here gave the key {key!r}")
        if not any(o.get("wants") for o in objects):
            failures.append("no patch named the ROM it wants from the DAT")
        if not any(o.get("checks_rom") is False for o in objects):
            failures.append("no patch checked nothing about the ROM")

        # A renamed key is refused, at the top and inside.
        if objects:
            renamed = dict(objects[0])
            renamed["fmt"] = renamed.pop("format")
            inner = json.loads(json.dumps(objects[0]))
            inner["patch"]["crc"] = inner["patch"].pop("crc32")
            for bad in (renamed, inner):
                if validator.is_valid(bad):
                    failures.append(f"the schema takes a renamed key: {bad}")

        failures += check_roms_and_runs(ips, d, schema_path, sys.argv[4], sys.argv[5])

    for f in failures:
        print(f, file=sys.stderr)
    print(f"{len(expected)} patches checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
