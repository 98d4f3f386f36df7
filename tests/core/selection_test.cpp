#include <gtest/gtest.h>

#include "app/frm_ips.h"
#include "fake_platform.h"
#include "selection/dialog.h"
#include "selection/shorten.h"

namespace romwright {
namespace {

struct ShortenCase {
  std::u16string_view path;
  std::u16string_view shortened;
};

class ShortenPathTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTest, ShortensEveryDirectoryButTheFirst) {
  MemorySlots slots;
  EXPECT_EQ(ShortenPath(GetParam().path, slots), GetParam().shortened);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShortenPathTest,
    ::testing::Values(
        ShortenCase{u"C:\\Program Files\\Emulation Stuff\\Roms\\Long Game Title.smc",
                    u"C:\\Progra~1\\Emulat~1\\Roms\\Long Game Title.smc"},
        // 8 characters stay, 9 are cut to 6 plus "~1".
        ShortenCase{u"C:\\Emulator\\Emulators\\x.nes", u"C:\\Emulator\\Emulat~1\\x.nes"},
        // Blanks and case stay as they are; two names sharing six characters both get "~1".
        ShortenCase{u"C:\\My Documents\\My Documents Old\\a.ips", u"C:\\My Doc~1\\My Doc~1\\a.ips"},
        ShortenCase{u"game.smc", u"game.smc"}, ShortenCase{u"", u""},
        ShortenCase{u"\\\\server\\share\\patch.ips", u"\\\\server\\share\\patch.ips"},
        ShortenCase{u"\\\\fileserver01\\share\\patch.ips", u"\\\\filese~1\\share\\patch.ips"},
        // "/" is an ordinary character, so this is one long element.
        ShortenCase{u"C:\\Roms/Long Folder Name\\x.smc", u"C:\\Roms/L~1\\x.smc"},
        // The first element is never shortened.
        ShortenCase{u"Very Long First Element\\Second Long One\\f.ips",
                    u"Very Long First Element\\Second~1\\f.ips"},
        // A trailing "\" leaves an empty file name, kept as such.
        ShortenCase{u"C:\\Long Directory\\", u"C:\\Long D~1\\"},
        // A dot in a directory name is just a character of it.
        ShortenCase{u"C:\\Games.Collection\\v1.2\\x.smc", u"C:\\Games.~1\\v1.2\\x.smc"},
        // Deeper than the ten hidden slot boxes: every element still follows the rule.
        ShortenCase{u"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\Eleventh Level\\Twelfth Level\\x.ips",
                    u"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\Eleven~1\\Twelft~1\\x.ips"},
        // Six characters never end inside a surrogate pair: U+1F3AE takes two units.
        ShortenCase{u"C:\\Games\xD83C\xDFAE Collection\\x.smc", u"C:\\Games~1\\x.smc"},
        ShortenCase{u"C:\\Game\xD83C\xDFAE Collection\\x.smc", u"C:\\Game\xD83C\xDFAE~1\\x.smc"},
        // Non-ASCII letters count one unit each.
        ShortenCase{u"C:\\Spiele für Kinder\\x.sfc", u"C:\\Spiele~1\\x.sfc"}));

TEST(ShortenPath, ResultUsesOnlyTheSlotsThisCallFilled) {
  MemorySlots slots;
  ShortenPath(u"C:\\One\\Two\\Three\\Four\\deep.smc", slots);
  EXPECT_EQ(ShortenPath(u"D:\\Top\\high.ips", slots), u"D:\\Top\\high.ips");
}

TEST(ShortenPath, WritesTheElementsIntoTheSlots) {
  MemorySlots slots;
  slots.Set(5, u"typed by hand");
  ShortenPath(u"C:\\Program Files\\Roms\\x.smc", slots);
  EXPECT_EQ(slots.Get(0), u"C:");
  EXPECT_EQ(slots.Get(1), u"Progra~1");
  EXPECT_EQ(slots.Get(2), u"Roms");
  EXPECT_EQ(slots.Get(5), u"typed by hand");  // not this call's: left alone, not used
}

TEST(NetworkRoot, NamesTheServerAndShare) {
  const std::vector<std::pair<std::u16string_view, std::u16string_view>> cases = {
      {u"\\\\fileserver01\\share\\Roms\\x.smc", u"\\\\fileserver01\\share"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"\\\\server", u"\\\\server"},
      {u"\\\\?\\UNC\\fileserver01\\share\\x.ips", u"\\\\?\\UNC\\fileserver01\\share"},
      {u"\\\\.\\unc\\server\\share\\x.ips", u"\\\\.\\unc\\server\\share"},
      // Local paths, long or not, ask no network.
      {u"\\\\?\\C:\\Program Files\\x.ips", u""},
      {u"C:\\Program Files\\x.ips", u""},
      {u"\\Program Files\\x.ips", u""},
      {u"", u""},
  };
  for (const auto& [path, root] : cases) {
    EXPECT_EQ(NetworkRoot(path), root) << std::string(path.begin(), path.end());
  }
}

TEST(Filter, SplitsDescriptionsAndPatterns) {
  EXPECT_EQ(ParseFilter(kRomFilter),
            (std::vector<FilterPair>{{u"Nes Roms", {u"*.nes"}},
                                     {u"Super Nintendo Roms", {u"*.smc", u"*.sfc", u"*.fig"}}}));
  EXPECT_EQ(ParseFilter(kPatchFilter),
            (std::vector<FilterPair>{{u"IPS Files(*.ips)", {u"*.ips"}}}));
}

TEST(Filter, PlatformForms) {
  using namespace std::string_literals;
  EXPECT_EQ(Win32FilterString(kRomFilter),
            u"Nes Roms\0*.nes\0Super Nintendo Roms\0*.smc;*.sfc;*.fig\0\0"s);
  EXPECT_EQ(QtNameFilters(kPatchFilter), std::vector<std::u16string>{u"IPS Files(*.ips) (*.ips)"});
  EXPECT_EQ(QtNameFilters(kRomFilter),
            (std::vector<std::u16string>{u"Nes Roms (*.nes)",
                                         u"Super Nintendo Roms (*.smc *.sfc *.fig)"}));
}

class BrowseTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  FrmIPS form{platform};
};

TEST_F(BrowseTest, EachButtonSetsItsFilterTitleAndBox) {
  platform.dialog_answers = {u"C:\\Patches\\fix.ips", u"C:\\Roms\\game.smc"};
  form.Command3_Click();
  form.Command4_Click();
  ASSERT_EQ(platform.dialogs_shown.size(), 2u);
  EXPECT_EQ(platform.dialogs_shown[0].Filter, kPatchFilter);
  EXPECT_EQ(platform.dialogs_shown[0].DialogTitle, kPatchTitle);
  EXPECT_EQ(platform.dialogs_shown[0].FilterIndex, 1);
  EXPECT_EQ(platform.dialogs_shown[1].Filter, kRomFilter);
  EXPECT_EQ(platform.dialogs_shown[1].DialogTitle, kRomTitle);
  EXPECT_EQ(platform.dialogs_shown[1].FilterIndex, 1);
  // The one dialog keeps the last file name when it opens again.
  EXPECT_EQ(platform.dialogs_shown[1].FileName, u"C:\\Patches\\fix.ips");
  EXPECT_EQ(platform.Text(ControlId::txtIPS), u"C:\\Patches\\fix.ips");
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"C:\\Roms\\game.smc");
}

TEST_F(BrowseTest, CancelLeavesTheBoxAsItWas) {
  platform.dialog_answers = {u"C:\\Patches\\fix.ips", std::nullopt, std::nullopt};
  form.Command3_Click();
  form.Command4_Click();  // would have shown the patch file's name in the ROM box
  form.Command3_Click();
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"");
  EXPECT_EQ(platform.Text(ControlId::txtIPS), u"C:\\Patches\\fix.ips");
}

TEST_F(BrowseTest, ShowsTheShortFormOnlyWhenItNamesTheSameFile) {
  const std::u16string chosen = u"C:\\Program Files (x86)\\Roms\\Long Game Title.smc";
  const std::u16string ours = u"C:\\Progra~1\\Roms\\Long Game Title.smc";
  struct Case {
    bool ours_is_same;
    std::optional<std::u16string> system_short_directory;
    std::u16string shown;
  };
  for (const Case& c :
       {Case{true, std::nullopt, ours},
        // "Progra~1" is another folder: the system's own short name for the directory,
        // with the file name left as it is.
        Case{false, u"C:\\PROGRA~2\\Roms", u"C:\\PROGRA~2\\Roms\\Long Game Title.smc"},
        Case{false, std::nullopt, chosen}}) {
    testing::FakePlatform fake;
    if (c.ours_is_same) fake.same_files.insert({ours, chosen});
    if (c.system_short_directory) {
      fake.system_short[u"C:\\Program Files (x86)\\Roms"] = *c.system_short_directory;
    }
    fake.dialog_answers = {chosen};
    FrmIPS window(fake);
    window.Command4_Click();
    EXPECT_EQ(fake.Text(ControlId::txtRom), c.shown);
  }
}

TEST_F(BrowseTest, NeverAsksTheNetworkForAShortenedServerOrShare) {
  struct Case {
    std::u16string chosen;
    std::u16string shown;
  };
  // The system has a short form only for the last share's directory.
  platform.system_short[u"\\\\srv\\LongShareName\\Roms"] = u"\\\\srv\\LONGSH~1\\Roms";
  for (const Case& c : {
           // Server, share, or the server of the long form shortened: the path as chosen,
           // or the system's own short form of it.
           Case{u"\\\\fileserver01\\share\\patch.ips", u"\\\\fileserver01\\share\\patch.ips"},
           Case{u"\\\\?\\UNC\\fileserver01\\share\\Roms\\x.smc",
                u"\\\\?\\UNC\\fileserver01\\share\\Roms\\x.smc"},
           Case{u"\\\\srv\\LongShareName\\Roms\\x.smc", u"\\\\srv\\LONGSH~1\\Roms\\x.smc"},
       }) {
    platform.same_file_questions.clear();
    platform.dialog_answers.push_back(c.chosen);
    form.Command4_Click();
    EXPECT_EQ(platform.Text(ControlId::txtRom), c.shown);
    EXPECT_TRUE(platform.same_file_questions.empty())
        << "asked about "
        << std::string(platform.same_file_questions[0].first.begin(),
                       platform.same_file_questions[0].first.end());
  }

  // Server and share kept, a directory below them shortened: that path may be asked about.
  const std::u16string chosen = u"\\\\srv\\share\\Long Directory\\x.smc";
  platform.same_files.insert({u"\\\\srv\\share\\Long D~1\\x.smc", chosen});
  platform.dialog_answers.push_back(chosen);
  form.Command4_Click();
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"\\\\srv\\share\\Long D~1\\x.smc");
  EXPECT_EQ(platform.same_file_questions.size(), 1u);
}

TEST_F(BrowseTest, TheHiddenSlotBoxesHoldTheElements) {
  platform.SetText(ControlId::Text3, u"typed into a hidden box");
  platform.dialog_answers = {u"C:\\Program Files\\Roms\\x.smc"};
  platform.same_files.insert({u"C:\\Progra~1\\Roms\\x.smc", u"C:\\Program Files\\Roms\\x.smc"});
  form.Command4_Click();
  EXPECT_EQ(platform.Text(ControlId::Text0), u"C:");
  EXPECT_EQ(platform.Text(ControlId::Text1), u"Progra~1");
  EXPECT_EQ(platform.Text(ControlId::Text2), u"Roms");
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"C:\\Progra~1\\Roms\\x.smc");
}

}  // namespace
}  // namespace romwright
