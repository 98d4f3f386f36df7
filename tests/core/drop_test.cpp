/*
 * Tests drop routing and then the window itself. DropOnForm builds an FrmIPS on a FakePlatform,
 * calls Form_OLEDragDrop as the window system would, and reads back the texts, tooltips, errors
 * and dialog state that the platform records. One test compares a successful drop with what Browse
 * produces, the shared dialog's FileName included. The other checks that refused drops leave every
 * recorded text and tooltip unchanged and that each reports one error.
 */
#include "selection/drop.h"

#include <gtest/gtest.h>

#include "app/frm_ips.h"
#include "fake_platform.h"

namespace romwright {
namespace {

// Ending checks ignore case and look only at the final suffix of the whole path, not at any
// directory name in it.
TEST(IsPatchFileName, GoesByTheEndingInAnyCase) {
  for (std::u16string_view patch :
       {u"fix.ips", u"C:\\P\\FIX.IPS", u"/p/a.Bps", u"x.uPS", u"/p/.ips", u"/a.b/c.d.ips"}) {
    EXPECT_TRUE(IsPatchFileName(patch)) << std::string(patch.begin(), patch.end());
  }
  for (std::u16string_view rom : {u"game.smc", u"game.nes", u"ips", u"game.ips.bak", u"a.ipsx",
                                  u"C:\\Patches.ips\\game.sfc", u"", u"x.ips "}) {
    EXPECT_FALSE(IsPatchFileName(rom)) << std::string(rom.begin(), rom.end());
  }
}

struct RouteCase {
  const char* name;
  std::vector<DroppedFile> dropped;
  std::vector<std::pair<DropBox, std::u16string>> files;
  std::u16string refusal;
};

class RouteDropTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteDropTest, SendsEachFileToItsBoxOrRefusesTheWholeDrop) {
  const DropRouting routing = RouteDrop(GetParam().dropped);
  EXPECT_EQ(routing.files, GetParam().files);
  EXPECT_EQ(routing.refusal, GetParam().refusal);
}

constexpr DropBox kPatchBox = DropBox::Patch;
constexpr DropBox kRomBox = DropBox::Rom;

INSTANTIATE_TEST_SUITE_P(
    Drops, RouteDropTest,
    ::testing::Values(
        RouteCase{"one_patch", {{u"/p/fix.IPS"}}, {{kPatchBox, u"/p/fix.IPS"}}, u""},
        RouteCase{"one_rom", {{u"/r/game.zip"}}, {{kRomBox, u"/r/game.zip"}}, u""},
        RouteCase{"rom_and_patch_in_drop_order",
                  {{u"/r/game.smc"}, {u"/p/fix.ups"}},
                  {{kRomBox, u"/r/game.smc"}, {kPatchBox, u"/p/fix.ups"}},
                  u""},
        RouteCase{"nothing", {}, {}, u""},
        RouteCase{"folder",
                  {{u"/p/fix.ips"}, {u"/r/Roms", true}},
                  {},
                  u"\"/r/Roms\" is a folder. Drop a patch file (.ips, .bps or .ups), a ROM file, "
                  u"or one of each."},
        // A folder named like a patch is still a folder.
        RouteCase{"folder_named_like_a_patch",
                  {{u"/p/old.ips", true}},
                  {},
                  u"\"/p/old.ips\" is a folder. Drop a patch file (.ips, .bps or .ups), a ROM "
                  u"file, or one of each."},
        RouteCase{"three_files",
                  {{u"a.ips"}, {u"b.smc"}, {u"c.nes"}},
                  {},
                  u"3 items were dropped at once. Drop a patch file (.ips, .bps or .ups), a ROM "
                  u"file, or one of each."},
        RouteCase{"two_patches",
                  {{u"a.ips"}, {u"b.BPS"}},
                  {},
                  u"Both dropped files are patch files (\"a.ips\" and \"b.BPS\"). Drop a patch "
                  u"file (.ips, .bps or .ups), a ROM file, or one of each."},
        RouteCase{"two_roms",
                  {{u"a.nes"}, {u"b.sfc"}},
                  {},
                  u"Both dropped files are ROM files (\"a.nes\" and \"b.sfc\"). Drop a patch "
                  u"file (.ips, .bps or .ups), a ROM file, or one of each."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets a fresh platform and form. form is declared after platform, so platform is
// already built when form's constructor receives it.
class DropOnForm : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  FrmIPS form{platform};
};

// A drop fills the box exactly as Browse does: the short form where it names the same
// file, the chosen path as tooltip, and the dialog's kept name follows.
TEST_F(DropOnForm, FillsTheBoxesAsBrowseDoes) {
  const std::u16string rom = u"C:\\Program Files\\Roms\\Game.smc";
  const std::u16string patch = u"C:\\Patches\\Fix.IPS";
  // same_files tells the fake that the short form names the same file as the long path, which lets
  // the box show the short form. ShortenPath turns "Program Files" into "Progra~1" and keeps
  // "Roms", which is only four characters.
  platform.same_files.insert({u"C:\\Progra~1\\Roms\\Game.smc", rom});
  // The patch is dropped first and the ROM second, yet each lands in its own box: routing goes by
  // name, not by position.
  form.Form_OLEDragDrop({{patch}, {rom}});
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"C:\\Progra~1\\Roms\\Game.smc");
  EXPECT_EQ(platform.Text(ControlId::txtIPS), patch);
  EXPECT_EQ(platform.tooltips[ControlId::txtRom], rom);
  EXPECT_EQ(platform.tooltips[ControlId::txtIPS], patch);
  // Slot 1 holds the first shortened element, because slot 0 holds "C:".
  EXPECT_EQ(platform.Text(ControlId::Text1), u"Progra~1");  // the same slots as Browse
  // The shared dialog keeps the ROM's full path, not the short form shown in the box.
  EXPECT_EQ(form.CMDialog1().FileName, rom);
  EXPECT_TRUE(platform.errors.empty());

  // The next Browse opens on the dropped file, and sets the tooltip the same way.
  platform.dialog_answers = {u"C:\\Patches\\Other.ips"};
  // The answer is a patch path and sets the txtIPS tooltip, so this is the patch Browse. It still
  // opens on the ROM path because both Browse actions share one dialog.
  form.Command3_Click();
  ASSERT_EQ(platform.dialogs_shown.size(), 1u);
  EXPECT_EQ(platform.dialogs_shown[0].FileName, rom);
  EXPECT_EQ(platform.tooltips[ControlId::txtIPS], u"C:\\Patches\\Other.ips");
}

TEST_F(DropOnForm, ARefusedDropChangesNothingAndSaysWhy) {
  // A first accepted drop sets up the state that the refused drops below must not disturb.
  form.Form_OLEDragDrop({{u"C:\\Roms\\a.smc"}});
  const auto texts = platform.texts;
  const auto tooltips = platform.tooltips;
  // One drop for each of three refusal reasons: a folder, two patches, and three items.
  for (const std::vector<DroppedFile>& drop :
       {std::vector<DroppedFile>{{u"C:\\Patches\\b.ips"}, {u"C:\\Roms", true}},
        std::vector<DroppedFile>{{u"C:\\x.ips"}, {u"C:\\y.ips"}},
        std::vector<DroppedFile>{{u"a.ips"}, {u"b.smc"}, {u"c.smc"}}}) {
    form.Form_OLEDragDrop(drop);
  }
  EXPECT_EQ(platform.texts, texts);
  EXPECT_EQ(platform.tooltips, tooltips);
  // FileName still holds the ROM path from the accepted drop.
  EXPECT_EQ(form.CMDialog1().FileName, u"C:\\Roms\\a.smc");
  // There is one error for each refused drop, in drop order, and the first one names the folder in
  // quotes.
  ASSERT_EQ(platform.errors.size(), 3u);
  EXPECT_NE(platform.errors[0].find(u"\"C:\\Roms\" is a folder"), std::u16string::npos);
}

}  // namespace
}  // namespace romwright
