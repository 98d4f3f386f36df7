#!/usr/bin/env bash
# Fetches and unpacks Debian's source package of libdivsufsort into DIR, for the Windows
# builds, which cannot link Debian's Linux library and compile the same source instead.
# The version is the one of the installed libdivsufsort-dev, so both builds sort alike.
#
# apt runs with a private sources list (deb-src of the system's own Debian archive) and
# private lists and cache directories beside DIR: the system's apt configuration and state
# are left alone. apt checks the archive's signature and the files' hashes as usual.
#
# Usage: scripts/fetch-divsufsort.sh DIR   (does nothing when DIR already holds the source)
set -euo pipefail

dest="${1:?usage: fetch-divsufsort.sh DIR}"
[ -f "$dest/lib/divsufsort.c" ] && exit 0

version=$(dpkg-query -W -f='${Version}' libdivsufsort-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "fetch-divsufsort: libdivsufsort-dev is not installed (scripts/deps.sh)" >&2; exit 1; }

# The archive the system installs from, as a source archive.
uri=http://deb.debian.org/debian
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  first=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources | head -n1)
  [ -n "$first" ] && uri=$first
fi
. /etc/os-release
suite="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"

work="$dest.apt"
rm -rf "$work" "$dest"
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/unpack"
cat >"$work/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES

apt_private=(
  -o Dir::Etc::SourceList=/dev/null
  -o "Dir::Etc::SourceParts=$work/sources.list.d"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -q
)
apt-get "${apt_private[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
# apt-get source downloads into the current directory and unpacks with dpkg-source,
# applying Debian's patches.
(cd "$work/unpack" && apt-get "${apt_private[@]}" source "libdivsufsort=$version") \
  >"$work/source.log" 2>&1 || { cat "$work/source.log" >&2; exit 1; }
mv "$work/unpack/libdivsufsort-"*/ "$dest"
rm -rf "$work"
echo "fetch-divsufsort: libdivsufsort $version unpacked in $dest"
