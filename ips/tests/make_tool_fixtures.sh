#!/usr/bin/env bash
# Makes the patches of the Ips tests that the formats' own programs make, Debian's xdelta3 and
# bsdiff. xdelta3: an original and
# a modified copy (bytes changed, a stretch moved, a repeated run for target copies, bytes
# added), a patch of them for each secondary compressor, one without checksums (-n), one
# without an application header (-A), one in many small windows, and a second ROM that is
# not the original; an N64 image and patches of two hacks of it. bsdiff: a BDF patch of the same two files, and one from the modified file
# back. On the host, also for the Windows build, whose tests read DIR.
# Usage: make_tool_fixtures.sh DIR
set -euo pipefail
dir="${1:?usage: make_tool_fixtures.sh DIR}"
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
seq 1 30000 | sed 's/.*/line &: part of the original ROM image/' >original.rom
sed -e '/7$/s/original/MODIFIED/' -e '9000,9500d' original.rom >modified.rom
sed -n '2000,2600p' original.rom >>modified.rom
head -c 5000 /dev/zero | tr '\0' 'Z' >>modified.rom
seq 1 30000 | sed 's/.*/line &: part of another ROM image/' >other.rom

# make PATCH [OPTION...]
make() {
  local patch="$1"
  shift
  xdelta3 -e -f "$@" -s original.rom modified.rom "$patch"
}
make none.xdelta -S none
make djw.xdelta -S djw
make fgk.xdelta -S fgk
make lzma.xdelta  # xdelta3's default: LZMA
make nochecksum.xdelta -n
make noheader.vcdiff -A
make windows.xdelta -W 16384

# An N64 image in .z64 order, of whole 4-byte words, and two hacks of it of the same size in
# windows of 16 KiB: one changes bytes throughout, one puts new text in front, so that its
# first window only adds new bytes. The tests apply them to the image behind a copier or iNES
# header and in the other byte orders.
export LC_ALL=C
{ printf '\x80\x37\x12\x40'; seq 1 20000 | sed 's/.*/word &/'; } >game.z64
truncate -s 65536 game.z64
sed -e '/3$/s/word/WORD/' game.z64 >hack.z64
seq 1 4000 | sed 's/.*/new intro text &/' >intro.z64
truncate -s 16384 intro.z64
cat hack.z64 >>intro.z64
xdelta3 -e -f -W 16384 -s game.z64 hack.z64 hack.xdelta
xdelta3 -e -f -W 16384 -s game.z64 intro.z64 intro.xdelta

bsdiff original.rom modified.rom patch.bdf
bsdiff modified.rom original.rom back.bdf
