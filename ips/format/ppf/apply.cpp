#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/rom_reading.h"
#include "ips/format/crc32.h"
#include "ips/format/ppf/ppf.h"

namespace patcher::ppf {
namespace {

// A disc image is read a chunk at a time, twice: once to check it and take its CRC32s, once
// to write the result. Memory stays at two chunks whatever the image's size.
constexpr std::size_t kWindow = kChunk;

// Text the patch carries (its description, its FILE_ID.DIZ), for one line of a message:
// cut at a NUL, without trailing blanks, escaped, and at most `limit` bytes of it.
std::string TextOf(Bytes bytes, std::size_t limit) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  while (n > 0 && IsBlank(bytes[n - 1])) --n;
  std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, limit)));
  std::string shown = "\"";
  shown += Shown(text);
  shown += '"';
  if (n > limit) shown += " (and " + Plural(n - limit, "byte", "bytes") + " more)";
  return shown;
}

std::string OffsetText(std::uint64_t offset) { return "0x" + Hex(offset, 8); }

// "record 3 (byte 1234 of the patch)": records are numbered from 1 for the reader.
std::string RecordText(const Patch& p, std::size_t i) {
  return "record " + std::to_string(i + 1) + " (byte " + std::to_string(p.records[i].at) +
         " of the patch)";
}

std::string BlockText(const Patch& p) {
  return "validation block (1024 bytes at offset " + OffsetText(p.block_at) +
         " of the image, byte " + std::to_string(p.block_pos) + " of the patch)";
}

// What the checking pass found about the image.
struct Checked {
  std::uint32_t crc_before = 0, crc_after = 0;
  bool changed = false;
  // The first record, in the order applied, that did not find the bytes it expects.
  std::optional<Mismatch> mismatch;
  // The first image offset where the validation block differs: from the image; from the
  // image where no record writes; from the result.
  std::optional<std::uint64_t> image_block, uncovered_block, result_block;
};

void FirstOf(std::optional<std::uint64_t>& first, std::uint64_t offset) {
  if (!first) first = offset;
}

// Reads the whole image once: its CRC32 before and after, whether the patch changes it, and
// how it compares with the validation block and with what each record expects there.
Result<Checked, Problem> CheckImage(bool revert, const Patch& p, fs::InputFile& rom) {
  Checked c;
  const std::uint64_t size = rom.Size();
  const std::uint64_t block_end = p.block.empty() ? 0 : p.block_at + kBlockSize;
  // Which bytes of the block some record writes: there, a patched image differs from it.
  std::vector<bool> covered(p.block.empty() ? 0 : kBlockSize);
  for (const Record& r : p.records) {
    for (std::uint64_t q = std::max(r.offset, p.block_at); q < std::min(r.end(), block_end); ++q) {
      covered[static_cast<std::size_t>(q - p.block_at)] = true;
    }
  }
  Cursor cursor(p);
  std::vector<std::uint32_t> which;
  Buffer image(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size)));
  Buffer result(image.size());
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - pos));
    const auto got = rom.ReadAt(pos, image.data(), n);
    if (!got) return Fail(CannotReadRom(got.error()));
    if (*got != n) return Fail(RomBecameShorter());
    const std::uint32_t crc = Crc32(0, Bytes(image.data(), n));
    c.crc_before = Crc32Combine(c.crc_before, crc, n);
    cursor.Touching(pos, pos + n, which);
    std::uint8_t* after = image.data();
    if (!which.empty()) {
      std::copy_n(image.data(), n, result.data());
      const auto mismatch =
          ApplyWindow(p, which, revert, pos, std::span<std::uint8_t>(result.data(), n));
      if (mismatch && (!c.mismatch || Before(*mismatch, *c.mismatch, revert))) {
        c.mismatch = mismatch;
      }
      if (std::memcmp(image.data(), result.data(), n) != 0) {
        c.changed = true;
        after = result.data();
      }
    }
    c.crc_after =
        Crc32Combine(c.crc_after, after == image.data() ? crc : Crc32(0, Bytes(after, n)), n);
    for (std::uint64_t q = std::max(pos, p.block_at); q < std::min(pos + n, block_end); ++q) {
      const std::size_t k = static_cast<std::size_t>(q - p.block_at);
      const std::size_t at = static_cast<std::size_t>(q - pos);
      if (image.data()[at] != p.block[k]) {
        FirstOf(c.image_block, q);
        if (!covered[k]) FirstOf(c.uncovered_block, q);
      }
      if (after[at] != p.block[k]) FirstOf(c.result_block, q);
    }
    pos += n;
  }
  return c;
}

// Writes the result into the Sink: the chunks records touch read and patched, the stretches
// between them copied from the image as they are.
Result<std::uint32_t, Problem> WriteImage(bool revert, const Patch& p, fs::InputFile& rom,
                                          Sink& sink, std::uint32_t crc_before) {
  const std::uint64_t size = rom.Size();
  Cursor cursor(p);
  std::vector<std::uint32_t> which;
  Buffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size)));
  std::uint64_t copied = 0;  // the image's bytes before this are in the Sink
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - pos));
    cursor.Touching(pos, pos + n, which);
    if (!which.empty()) {
      if (auto s = sink.CopyRom(rom, copied, pos - copied, 0); !s) return s.failure();
      const auto got = rom.ReadAt(pos, chunk.data(), n);
      if (!got) return Fail(CannotReadRom(got.error()));
      if (*got != n) return Fail(RomBecameShorter());
      (void)ApplyWindow(p, which, revert, pos, std::span<std::uint8_t>(chunk.data(), n));
      if (auto s = sink.Write(Bytes(chunk.data(), n)); !s) return s.failure();
      copied = pos + n;
    }
    pos += n;
  }
  if (auto s = sink.CopyRom(rom, copied, size - copied, 0); !s) return s.failure();
  return crc_before;
}

// The image's size against the size a PPF 2.0 patch names: why the image is not the patch's,
// if it is not. --force passes over it, as over the validation block.
std::optional<std::string> CheckSize(const Patch& p, std::uint64_t size) {
  if (p.image_size && *p.image_size != size) {
    return "it was made from an image of " + std::to_string(*p.image_size) +
           " bytes, the ROM has " + std::to_string(size);
  }
  return std::nullopt;
}

// What must hold before the image is read whatever the options: the records and the
// validation block inside it. A PPF patch never changes an image's size, so a record past its
// end has nowhere to go.
std::optional<std::string> CheckReach(const Patch& p, std::uint64_t size) {
  if (p.max_end > size) {
    for (std::size_t i = 0; i < p.records.size(); ++i) {
      const Record& r = p.records[i];
      if (r.end() <= size) continue;
      return RecordText(p, i) + " writes offsets " + OffsetText(r.offset) + " to " +
             OffsetText(r.end() - 1) + ", past the end of the ROM (" + std::to_string(size) +
             " bytes)";
    }
  }
  if (!p.block.empty() && size < p.block_at + kBlockSize) {
    return "the ROM has " + std::to_string(size) + " bytes, too few for its " + BlockText(p);
  }
  return std::nullopt;
}

// Why the image is not the one the patch turns into its result (or, reverting, back), from
// what the checking pass found; nothing when it is.
std::optional<std::string> WhyNotIts(bool revert, const Patch& p, const Checked& c) {
  if (!revert) {
    if (c.image_block) {
      return "the image differs from its " + BlockText(p) + " first at offset " +
             OffsetText(*c.image_block);
    }
    if (c.mismatch) {
      return RecordText(p, c.mismatch->record) + " finds other bytes at offset " +
             OffsetText(c.mismatch->offset) + " than its undo data says were there";
    }
    return std::nullopt;
  }
  if (c.mismatch) {
    return RecordText(p, c.mismatch->record) + " finds other bytes at offset " +
           OffsetText(c.mismatch->offset) + " than it writes, so the image is not its result";
  }
  if (c.result_block) {
    return "reverted, the image would differ from its " + BlockText(p) + " at offset " +
           OffsetText(*c.result_block);
  }
  return std::nullopt;
}

// Whether the image is already what the patch makes (or, reverting, what it is made from):
// the patch would change nothing, and the validation block holds where no record writes.
bool AlreadyDone(bool revert, const Patch& p, const Checked& c) {
  if (c.changed || p.records.empty()) return false;
  return revert ? !c.image_block : !c.uncovered_block;
}

std::string Summary(bool revert, const Patch& p) {
  std::string s = "PPF " + std::to_string(p.version) + ".0 patch";
  if (const std::string description = TextOf(p.description, 50); description != "\"\"") {
    s += ' ';
    s += description;
  }
  if (revert) s += " reverted";
  return s + ", " + Plural(p.records.size(), "record", "records");
}

}  // namespace

// The image checked whole, then patched as it is written: records in the patch's order
// where they overlap, only their bytes changed, memory bounded whatever the image's size.
Result<Built, Problem> Home::Apply(const ApplyRequest& request, const MemoryBudget&, const Patch& p,
                                   const PatchSource&, fs::InputFile& rom) {
  const bool revert = request.revert;
  Built built;
  Findings& found = built.found;
  found.rom_size = rom.Size();
  found.summary = Summary(revert, p);
  if (p.diz) found.notes += "; FILE_ID.DIZ " + TextOf(*p.diz, 1024);
  if (const auto wrong = CheckReach(p, found.rom_size)) {
    return Fail(Problem{Trouble::kWrongRom, AnotherRom(*wrong + "; nothing written")});
  }
  const auto other_size = CheckSize(p, found.rom_size);
  if (other_size && !request.force) {
    return Fail(Problem{Trouble::kWrongRom, AnotherRom(*other_size + "; nothing written")});
  }
  auto checked = CheckImage(revert, p, rom);
  if (!checked) return checked.failure();
  const Checked& c = *checked;
  found.crc_before = c.crc_before;
  found.crc_after = c.crc_after;
  found.changed = c.changed;
  const auto wrong = WhyNotIts(revert, p, c);
  // Without undo data, an image that holds every byte the patch writes can only be taken for
  // patched already.
  if (AlreadyDone(revert, p, c) && (wrong || other_size || (!revert && !p.undo))) {
    found.already_patched = true;
    found.target_size = found.rom_size;
    found.target_crc = c.crc_before;
  } else {
    if (other_size) {
      found.warnings.push_back(AnotherRom(*other_size + "; applied because of --force"));
    }
    if (wrong) {
      if (!request.force) {
        return Fail(
            Problem{Trouble::kWrongRom,
                    revert ? Line{Role::kPatch, "cannot revert: " + *wrong + "; nothing written"}
                           : AnotherRom(*wrong + "; nothing written")});
      }
      found.warnings.push_back(AnotherRom(*wrong + "; applied because of --force"));
    } else if (!p.block.empty()) {
      found.notes += "; validation block matched";
    }
  }
  const std::uint32_t crc_before = c.crc_before;
  built.result = StreamedResult{[revert, &p, &rom, crc_before](Sink& sink, Remarks&) {
    return WriteImage(revert, p, rom, sink, crc_before);
  }};
  return built;
}

}  // namespace patcher::ppf
