/*
 * Implements the helpers every patch format shares: cut-short errors, magic-prefix matching,
 * error-kind names, quoting patch bytes for messages, and recognising files Ips does not read.
 * Each works on a byte span alone. DetectOtherFormat uses StartsWith for fixed prefixes first, and
 * only then looks for web-page markup.
 */
#include "ips/format/patch.h"

#include <cstring>
#include <string>

#include "ips/base/text.h"

namespace patcher {

// The format name leads the message: "BPS" with "ends inside a number" gives "BPS patch cut short:
// ends inside a number".
FormatError CutShort(const char* format, std::uint64_t at, const std::string& what) {
  return {ErrorKind::kCutShort, at, std::string(format) + " patch cut short: " + what};
}

bool StartsWith(Bytes b, const char* magic) {
  // strlen stops at the first zero byte, so a magic can hold no zero byte. The size test runs
  // first so that memcmp never reads past a short buffer.
  const std::size_t n = std::strlen(magic);
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kEmpty:
      return "empty";
    case ErrorKind::kBadHeader:
      return "bad header";
    case ErrorKind::kOtherFormat:
      return "other format";
    case ErrorKind::kTruncatedRecord:
      return "record cut short";
    case ErrorKind::kZeroRun:
      return "run of length 0";
    case ErrorKind::kMissingEof:
      return "missing EOF";
    case ErrorKind::kTrailingBytes:
      return "bytes after EOF";
    case ErrorKind::kTooLarge:
      return "too large";
    case ErrorKind::kCutShort:
      return "cut short";
    case ErrorKind::kBadNumber:
      return "number too large";
    case ErrorKind::kOutOfRange:
      return "out of range";
    case ErrorKind::kBadChecksum:
      return "bad checksum";
    case ErrorKind::kReadsPastRom:
      return "reads past the ROM";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "?";
}

std::string Quoted(Bytes bytes) {
  std::string s = "\"";
  for (const std::uint8_t c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      // A newline or a quote becomes \x and two hex digits, so it can neither end the quote nor
      // break the message's line.
      s += "\\x" + Hex(c, 2);
    }
  }
  return s + "\"";
}

std::optional<std::string> DetectOtherFormat(Bytes f) {
  // Patch formats of other patchers: named, so that the file is not taken for a damaged patch
  // or, by --info, for a ROM.
  if (StartsWith(f, "NINJA1") || StartsWith(f, "NINJA\x01")) {
    return "a NINJA 1.x patch (Ips reads NINJA 2.0 ones, RUP)";
  }
  if (StartsWith(f, "%XDZ")) return "an xdelta 1 patch (Ips reads xdelta 3 ones, VCDIFF)";
  if (StartsWith(f, "\xD1\xFF\xD1\xFF")) return "a GDIFF patch";
  if (StartsWith(f, "PK\x03\x04")) return "a ZIP archive (extract the patch from it first)";
  if (StartsWith(f, "Rar!")) return "a RAR archive (extract the patch from it first)";
  if (StartsWith(f, "7z\xBC\xAF")) return "a 7z archive (extract the patch from it first)";
  if (f.size() >= 2 && f[0] == 0x1F && f[1] == 0x8B) {
    return "a gzip file (decompress it first)";
  }
  // A saved web page: markup at the start, after an optional byte-order mark and blanks.
  std::size_t i = 0;
  if (StartsWith(f, "\xEF\xBB\xBF")) i = 3;
  while (i < f.size() && i < 4096 && IsBlank(f[i])) ++i;
  if (i < f.size() && f[i] == '<') {
    std::string head;
    // Sixteen lower-cased bytes cover the longest tag, "<!doctype html" at 14 characters, and
    // "<HTML>" matches as "<html>". A shorter head matches no longer tag.
    for (std::size_t j = i; j < f.size() && head.size() < 16; ++j) {
      std::uint8_t c = f[j];
      head += AsciiLower(static_cast<char>(c));
    }
    for (const char* tag :
         {"<!doctype html", "<html", "<head", "<!--", "<?xml", "<body", "<meta"}) {
      if (head.compare(0, std::strlen(tag), tag) == 0) {
        return "a saved web page, not the patch itself (download the file the page links to)";
      }
    }
  }
  return std::nullopt;
}

}  // namespace patcher
