// The tables of formats and makers walked row by row: every format is read, checked,
// described and applied through its own row, every maker makes patches of the format its row
// names, every format has a fuzz seed, and the window's and --create's endings are the
// table's. A format added to the table without these fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ips/base/text.h"
#include "ips/engine/make.h"
#include "ips/format/crc32.h"
#include "ips/format/registry.h"
#include "ips/tests/tool_fixtures.h"
#include "selection/drop.h"

namespace patcher::test {
namespace {

Buf Be(std::uint64_t v, int n) {
  Buf b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

Buf Le(std::uint64_t v, int n) {
  Buf b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

Buf operator+(Buf a, const Buf& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Buf Text(const std::string& s) { return Buf(s.begin(), s.end()); }

// An original and a modified file of one size (PPF keeps sizes), with changes scattered.
Buf Original() {
  Buf b(70000);
  std::uint32_t x = 12345;
  for (std::uint8_t& c : b) {
    x = x * 1103515245 + 12345;
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

Buf Modified() {
  Buf b = Original();
  for (std::size_t i : {7u, 300u, 301u, 40000u, 69999u}) b[i] ^= 0x5A;
  std::fill(b.begin() + 1000, b.begin() + 1100, 0x11);
  return b;
}

// A patch and what it makes of its ROM.
struct Sample {
  Buf rom, patch, result;
  bool force = false;  // the patch is made for one ROM only (PMSR), applied to another
};

class FormatTable : public ToolFixtureTest {
 protected:
  // The patch, made by the maker's verb from Original() and Modified().
  Buf Make(const MakerEntry& maker) {
    const Buf original = Original(), modified = Modified(), metadata = Text("{\"title\":\"t\"}");
    MakeRequest request;
    request.original_name = "original.rom";
    request.modified_name = "modified.rom";
    if (maker.make) {
      MakeInputs in{original, modified, std::nullopt};
      if (maker.metadata) in.metadata = Bytes(metadata);
      auto made = maker.make(request, in);
      EXPECT_TRUE(made) << maker.name << ": " << (made ? "" : made.error().line.text);
      return made ? made->patch : Buf();
    }
    Write("original.rom", original);
    Write("modified.rom", modified);
    fs::InputFile a, b;
    fs::OutputFile out;
    EXPECT_TRUE(a.Open(P("original.rom")) && b.Open(P("modified.rom")));
    EXPECT_TRUE(out.Create(P("made.patch"), P("modified.rom")));
    MakeFiles files{a, b, 0, out};
    auto made = maker.stream(request, files);
    EXPECT_TRUE(made) << maker.name << ": " << (made ? "" : made.error().line.text);
    EXPECT_TRUE(out.Commit());
    return Read("made.patch");
  }

  // The result of the patch for the ROM, built through the format's row and written into a
  // Sink: its size and CRC32, or the problem's text.
  std::string Apply(Format format, const Sample& s) {
    const FormatEntry& row = EntryOf(format);
    Write("rom", s.rom);
    Write("patch", s.patch);
    fs::InputFile rom, patch_file;
    EXPECT_TRUE(rom.Open(P("rom")) && patch_file.Open(P("patch")));
    auto parsed = row.read(s.patch);
    if (!parsed) return "unread: " + parsed.error().what;
    // A streamed format is given the whole patch as its head: it reads nothing more.
    const PatchSource source{format, s.patch, &patch_file};
    auto built = patcher::Apply({s.force, false}, {std::uint64_t{1} << 30, s.patch.size()}, format,
                                *parsed, source, rom);
    if (!built) return "refused: " + built.error().line.text;
    Sink sink(nullptr, true);
    Remarks remarks;
    if (const auto* memory = std::get_if<InMemoryResult>(&built->result)) {
      if (!memory->WriteTo(sink, rom)) return "unwritten";
    } else if (!std::get<StreamedResult>(built->result).write(sink, remarks)) {
      return "unwritten";
    }
    return SizeAndCrc(sink.size(), sink.crc());
  }

  // A patch of each format no maker makes, small and written out byte by byte.
  std::map<Format, Sample> Unmade() {
    std::map<Format, Sample> samples;
    const Buf rom = Original();
    Buf result = rom;
    std::copy_n(Text("NEW").begin(), 3, result.begin() + 0x10000);
    samples[Format::kIps32] = {
        rom, Text("IPS32") + Be(0x10000, 4) + Be(3, 2) + Text("NEW") + Text("EEOF"), result};
    // The same change, as PMSR's one chunk: applied with --force, as the ROM is no Paper Mario.
    samples[Format::kPmsr] = {
        rom, Text("PMSR") + Be(1, 4) + Be(0x10000, 4) + Be(3, 4) + Text("NEW"), result, true};
    // DPS: the whole result in one record of new bytes.
    const Buf small = Text("tiny rom"), made = Text("DPS!");
    samples[Format::kDps] = {small,
                             Buf(64 * 3, 0) + Buf{0, 1} + Le(small.size(), 4) + Buf{1} + Le(0, 4) +
                                 Le(made.size(), 4) + made,
                             made};
    // BDF: as bsdiff makes it.
    samples[Format::kBdf] = {Fixture("original.rom"), Fixture("patch.bdf"),
                             Fixture("modified.rom")};
    return samples;
  }
};

TEST_F(FormatTable, EveryFormatIsReadCheckedDescribedAndAppliedThroughItsRow) {
  std::map<Format, Sample> samples = Unmade();
  for (const MakerEntry& maker : Makers()) {
    if (!samples.count(maker.format)) samples[maker.format] = {Original(), Make(maker), Modified()};
  }
  for (const FormatEntry& row : Formats()) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(samples.count(row.format)) << "no maker and no sample for this format";
    const Sample& s = samples[row.format];
    if (row.magic) {
      EXPECT_EQ(DetectFormat(s.patch), row.format);
    }
    EXPECT_TRUE(row.check(s.patch).ok());
    const auto info = Describe(row.format, s.patch);
    ASSERT_TRUE(info) << info.error().what;
    EXPECT_EQ(info->format, row.format);
    EXPECT_EQ(Apply(row.format, s), SizeAndCrc(s.result.size(), Crc32(0, s.result)));
  }
}

TEST_F(FormatTable, EveryMakerMakesPatchesOfItsRowsFormat) {
  for (const MakerEntry& maker : Makers()) {
    SCOPED_TRACE(maker.name);
    const Buf patch = Make(maker);
    const auto format = DetectFormat(patch);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, maker.format);
    const Sample s{Original(), patch, Modified()};
    EXPECT_EQ(Apply(*format, s), SizeAndCrc(s.result.size(), Crc32(0, s.result)));
  }
}

TEST(FormatTableSeeds, EveryFormatHasAFuzzSeed) {
  // A seed is two bytes that choose the ROM's size, then the patch; a format without magic is
  // told by the seed's name, as by a patch's.
  std::set<Format> seeded;
  for (const auto& entry : stdfs::directory_iterator(FromUtf8(FUZZ_CORPUS))) {
    const Buf seed = ReadFile(entry.path());
    if (seed.size() < 2) continue;
    const Bytes patch = Bytes(seed).subspan(2);
    if (const auto format = DetectFormat(patch)) seeded.insert(*format);
    for (const FormatEntry& row : Formats()) {
      if (!row.magic && Utf8(entry.path().filename()).starts_with(AsciiLower(row.name) + "-")) {
        seeded.insert(row.format);
      }
    }
  }
  for (const FormatEntry& row : Formats()) EXPECT_TRUE(seeded.count(row.format)) << row.name;
}

TEST(FormatTableEndings, TheWindowsAndCreatesEndingsAreTheTables) {
  std::set<std::string> table, window;
  for (const FormatEntry& row : Formats()) {
    for (const char* ending : row.endings) {
      if (ending && !row.ending_shared) table.insert(ending);
    }
  }
  for (const std::u16string_view ending : romwright::PatchEndings()) {
    std::string ascii;  // every ending is ASCII
    for (const char16_t c : ending) ascii += static_cast<char>(c);
    window.insert(ascii);
  }
  EXPECT_EQ(window, table);
  for (const MakerEntry& maker : Makers()) {
    const auto& endings = EntryOf(maker.format).endings;
    for (const char* const* e = maker.extensions; *e; ++e) {
      EXPECT_NE(std::find_if(
                    endings.begin(), endings.end(),
                    [&](const char* ending) { return ending && ending == "." + std::string(*e); }),
                endings.end())
          << maker.name << " makes ." << *e << ", which its format's row does not name";
    }
  }
}

}  // namespace
}  // namespace patcher::test
