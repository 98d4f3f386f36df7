/*
 * Tests which dropped names count as patches, that the documents listing patch endings name all of
 * them, and how RouteDrop routes or refuses each kind of drop. The routing cases form a
 * parameterised suite: each case gives the dropped items, the expected box for each file and the
 * expected refusal text, and the one test body compares both fields. The document check reads
 * files under ROMWRIGHT_SOURCE_DIR, so it depends on that macro naming the source tree.
 */
#include "selection/drop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace romwright {
namespace {

TEST(IsPatchFileName, GoesByTheEndingInAnyCase) {
  // Only the final ending matters: a dot earlier in a directory name, or a file named just ".ips",
  // still counts as a patch.
  for (std::u16string_view patch :
       {u"fix.ips", u"C:\\P\\FIX.IPS", u"/p/a.Bps", u"x.uPS", u"/p/.ips", u"/a.b/c.d.ips"}) {
    EXPECT_TRUE(IsPatchFileName(patch)) << std::string(patch.begin(), patch.end());
  }
  // Each of these fails the suffix test: "ips" has no dot, ".ips.bak" and ".ipsx" end otherwise,
  // the patch-like name belongs to a folder before the file name, and a trailing blank is part of
  // the ending.
  for (std::u16string_view rom : {u"game.smc", u"game.nes", u"ips", u"game.ips.bak", u"a.ipsx",
                                  u"C:\\Patches.ips\\game.sfc", u"", u"x.ips "}) {
    EXPECT_FALSE(IsPatchFileName(rom)) << std::string(rom.begin(), rom.end());
  }
}

// The documents that tell which dropped files go to the patch box name every ending the
// window routes there, each as a word of its own (".xdelta" is not ".xdelta3").
TEST(PatchEndings, EveryDocumentThatListsThemNamesEachOne) {
  for (const char* document :
       {"README.md", "packaging/man/romwright.1", "packaging/windows/README.txt"}) {
    SCOPED_TRACE(document);
    // A document that cannot be opened leaves text empty, so the find below gives npos and the
    // assertion fails instead of the check passing quietly.
    std::ifstream in(std::string(ROMWRIGHT_SOURCE_DIR) + "/" + document);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The sentence about dropped files, up to the box the endings send them to.
    const std::size_t from = text.find("dropped onto the window");
    // Searching from from keeps to after it; if from is npos, this find also returns npos, and the
    // assertions catch either.
    const std::size_t to = text.find("goes to the patch box", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string sentence = text.substr(from, to - from);
    for (const std::u16string_view ending : PatchEndings()) {
      const std::string word(ending.begin(), ending.end());
      // The leading backslash escapes the ending's dot, and both sides need a non-alphanumeric
      // neighbour or the sentence edge, so ".xdelta" inside ".xdelta3" does not count. Endings
      // hold only letters, digits and one dot, so nothing else needs escaping.
      const std::regex alone("(^|[^A-Za-z0-9])\\" + word + "($|[^A-Za-z0-9])");
      EXPECT_TRUE(std::regex_search(sentence, alone)) << word << " in: " << sentence;
    }
  }
}

struct RouteCase {
  const char* name;
  std::vector<DroppedFile> dropped;
  std::vector<std::pair<DropBox, std::u16string>> files;
  std::u16string refusal;
};

// Each RouteCase is one instance, and the lambda at the end of the suite turns its name into the
// test's suffix.
class RouteDropTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteDropTest, SendsEachFileToItsBoxOrRefusesTheWholeDrop) {
  const DropRouting routing = RouteDrop(GetParam().dropped);
  EXPECT_EQ(routing.files, GetParam().files);
  EXPECT_EQ(routing.refusal, GetParam().refusal);
}

constexpr DropBox kPatchBox = DropBox::Patch;
constexpr DropBox kRomBox = DropBox::Rom;

// Refusal texts are written out in full, so any change to kWhatToDrop or to a message's wording
// must change these cases too. Whenever refusal is non-empty, the expected files are empty.
INSTANTIATE_TEST_SUITE_P(
    Drops, RouteDropTest,
    ::testing::Values(
        RouteCase{"one_patch", {{u"/p/fix.IPS"}}, {{kPatchBox, u"/p/fix.IPS"}}, u""},
        RouteCase{"one_rom", {{u"/r/game.zip"}}, {{kRomBox, u"/r/game.zip"}}, u""},
        RouteCase{"rom_and_patch_in_drop_order",
                  {{u"/r/game.smc"}, {u"/p/fix.ups"}},
                  {{kRomBox, u"/r/game.smc"}, {kPatchBox, u"/p/fix.ups"}},
                  u""},
        // xdelta patches go by any of the names xdelta3's users give them, in any case.
        RouteCase{"xdelta_names",
                  {{u"/p/fix.XDelta3"}, {u"/r/disc.iso"}},
                  {{kPatchBox, u"/p/fix.XDelta3"}, {kRomBox, u"/r/disc.iso"}},
                  u""},
        // The other formats Ips reads go by their own names; ".mod" is not only a patch's.
        RouteCase{"other_formats",
                  {{u"/p/fix.PPF"}, {u"/r/game.mod"}},
                  {{kPatchBox, u"/p/fix.PPF"}, {kRomBox, u"/r/game.mod"}},
                  u""},
        RouteCase{"every_other_format_is_a_patch",
                  {{u"a.aps"}, {u"b.rup"}},
                  {},
                  u"Both dropped files are patch files (\"a.aps\" and \"b.rup\"). Drop a "
                  u"patch file (.ips, .bps, .ups, .xdelta, .ppf, .aps, .rup, .bdf, .dps or .ebp), "
                  u"a ROM file, or one of each."},
        RouteCase{"two_xdelta_patches",
                  {{u"a.vcdiff"}, {u"b.delta"}},
                  {},
                  u"Both dropped files are patch files (\"a.vcdiff\" and \"b.delta\"). Drop a "
                  u"patch file (.ips, .bps, .ups, .xdelta, .ppf, .aps, .rup, .bdf, .dps or .ebp), "
                  u"a ROM file, or one of each."},
        RouteCase{"nothing", {}, {}, u""},
        RouteCase{"folder",
                  {{u"/p/fix.ips"}, {u"/r/Roms", true}},
                  {},
                  u"\"/r/Roms\" is a folder. Drop a patch file (.ips, .bps, .ups, .xdelta, .ppf, "
                  u".aps, .rup, .bdf, .dps or .ebp), a "
                  u"ROM file, "
                  u"or one of each."},
        // A folder named like a patch is still a folder.
        RouteCase{"folder_named_like_a_patch",
                  {{u"/p/old.ips", true}},
                  {},
                  u"\"/p/old.ips\" is a folder. Drop a patch file (.ips, .bps, .ups, .xdelta, "
                  u".ppf, .aps, .rup, .bdf, .dps or .ebp), a ROM "
                  u"file, or one of each."},
        RouteCase{"three_files",
                  {{u"a.ips"}, {u"b.smc"}, {u"c.nes"}},
                  {},
                  u"3 items were dropped at once. Drop a patch file (.ips, .bps, .ups, .xdelta, "
                  u".ppf, .aps, .rup, .bdf, .dps or .ebp), a ROM "
                  u"file, or one of each."},
        RouteCase{"two_patches",
                  {{u"a.ips"}, {u"b.BPS"}},
                  {},
                  u"Both dropped files are patch files (\"a.ips\" and \"b.BPS\"). Drop a patch "
                  u"file (.ips, .bps, .ups, .xdelta, .ppf, .aps, .rup, .bdf, .dps or .ebp), a ROM "
                  u"file, or one of each."},
        RouteCase{"two_roms",
                  {{u"a.nes"}, {u"b.sfc"}},
                  {},
                  u"Both dropped files are ROM files (\"a.nes\" and \"b.sfc\"). Drop a patch "
                  u"file (.ips, .bps, .ups, .xdelta, .ppf, .aps, .rup, .bdf, .dps or .ebp), a ROM "
                  u"file, or one of each."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace romwright
