#include "app/frm_ips.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "text/decimal.h"
#include "version/version.h"

namespace romwright {
namespace {

class FormTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  testing::FakeSystem system;
  FrmIPS form{platform, system};
};

TEST_F(FormTest, LoadSetsTheVersionedCaption) {
  form.Form_Load();
  EXPECT_EQ(platform.caption, kCaptionText);
  // Major and revision only: the minor version and build are not shown.
  EXPECT_EQ(platform.caption,
            u"Romwright v" + Decimal(kVersionMajor) + u"." + Decimal(kVersionRevision));
}

TEST_F(FormTest, PaintFillsTheBandsFromTheOuterSize) {
  platform.outer_height = 3750;
  form.Form_Paint();
  ASSERT_EQ(platform.filled.size(), 63u);
  EXPECT_EQ(platform.filled.front(), (GradientBand{0, 0, 3900, 60, Colour{255, 0, 0}}));
  EXPECT_EQ(platform.filled.back(), (GradientBand{0, 3720, 3900, 3780, Colour{7, 0, 0}}));
}

TEST_F(FormTest, HighContrastPaintsTheWindowColourWithWindowTextLabels) {
  // A high-contrast theme whose highlighted text is black: over the bands the labels
  // would vanish.
  platform.system_colours = {{SystemColour::HighlightedText, {0, 0, 0}},
                             {SystemColour::Window, {0, 0, 0}},
                             {SystemColour::WindowText, {255, 255, 255}}};
  platform.high_contrast = true;
  form.Form_Paint();
  EXPECT_EQ(platform.filled, (std::vector<GradientBand>{{0, 0, 3900, 3780, Colour{0, 0, 0}}}));
  EXPECT_EQ(form.LabelColour(), (Colour{255, 255, 255}));

  // Switched off while the window is open: the bands and the highlighted-text labels again.
  platform.high_contrast = false;
  platform.filled.clear();
  form.Form_Paint();
  EXPECT_EQ(platform.filled.size(), 63u);
  EXPECT_EQ(platform.filled.front().colour, (Colour{255, 0, 0}));
  EXPECT_EQ(form.LabelColour(), (Colour{0, 0, 0}));
}

// A patcher that exited with status, having written standard_error.
process::Ended Exit(int status, std::string standard_error) {
  return {false, status, {}, std::move(standard_error)};
}

TEST_F(FormTest, PatchStartsThePatcherWithTheBoxesAsTheyStand) {
  platform.SetText(ControlId::txtRom, u"C:\\Emulat~1\\Roms\\game.smc");
  platform.SetText(ControlId::txtIPS, u"C:\\Progra~1\\Patches\\fix it.ips");
  form.Command1_Click();
  form.Command1_Click();  // each press starts one more
  ASSERT_EQ(platform.started.size(), 2u);
  EXPECT_EQ(
      platform.started[0],
      (process::Command{"C:\\Tools\\Ips.exe",
                        {"C:\\Emulat~1\\Roms\\game.smc", "C:\\Progra~1\\Patches\\fix it.ips"}}));
  platform.on_end(Exit(0, ""));
  EXPECT_TRUE(platform.errors.empty());
  EXPECT_TRUE(platform.warnings.empty());
}

TEST_F(FormTest, PatchReportsAFailedStartAFailureAndAWarning) {
  platform.SetText(ControlId::txtRom, u"C:\\Roms\\a.smc");
  platform.start_error = "The system cannot find the file specified.";
  form.Command1_Click();
  ASSERT_EQ(platform.errors.size(), 1u);
  EXPECT_EQ(platform.errors[0],
            u"ROM \"C:\\Roms\\a.smc\": could not start the patcher \"C:\\Tools\\Ips.exe\": The "
            u"system cannot find the file specified.");

  // Each message names the ROM of its own press, whatever the box holds when it ends.
  platform.start_error.reset();
  form.Command1_Click();
  auto first_end = platform.on_end;
  platform.SetText(ControlId::txtRom, u"C:\\Roms\\b.smc");
  form.Command1_Click();
  platform.on_end(Exit(0, "Ips: warning: fix.ips: the patch changes nothing\n"));
  first_end(Exit(1, "Ips: fix.ips: byte 0: not an IPS patch\n"));
  ASSERT_EQ(platform.errors.size(), 2u);
  EXPECT_EQ(platform.errors[1],
            u"ROM \"C:\\Roms\\a.smc\": the patch failed:\nIps: fix.ips: byte 0: not an IPS patch");
  ASSERT_EQ(platform.warnings.size(), 1u);
  EXPECT_EQ(platform.warnings[0],
            u"ROM \"C:\\Roms\\b.smc\": the patcher finished with a warning:\nIps: warning: "
            u"fix.ips: the patch changes nothing");
}

TEST_F(FormTest, ExitClosesTheWindow) {
  form.Command2_Click();
  EXPECT_TRUE(platform.closed);
}

class BrowseTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  testing::FakeSystem system;
  FrmIPS form{platform, system};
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
    testing::FakeSystem fake_system;
    if (c.ours_is_same) fake_system.same_files.insert({ours, chosen});
    if (c.system_short_directory) {
      fake_system.system_short[u"C:\\Program Files (x86)\\Roms"] = *c.system_short_directory;
    }
    fake.dialog_answers = {chosen};
    FrmIPS window(fake, fake_system);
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
  system.system_short[u"\\\\srv\\LongShareName\\Roms"] = u"\\\\srv\\LONGSH~1\\Roms";
  for (const Case& c : {
           // Server, share, or the server of the long form shortened: the path as chosen,
           // or the system's own short form of it.
           Case{u"\\\\fileserver01\\share\\patch.ips", u"\\\\fileserver01\\share\\patch.ips"},
           Case{u"\\\\?\\UNC\\fileserver01\\share\\Roms\\x.smc",
                u"\\\\?\\UNC\\fileserver01\\share\\Roms\\x.smc"},
           Case{u"\\\\srv\\LongShareName\\Roms\\x.smc", u"\\\\srv\\LONGSH~1\\Roms\\x.smc"},
       }) {
    system.same_file_questions.clear();
    platform.dialog_answers.push_back(c.chosen);
    form.Command4_Click();
    EXPECT_EQ(platform.Text(ControlId::txtRom), c.shown);
    EXPECT_TRUE(system.same_file_questions.empty())
        << "asked about "
        << std::string(system.same_file_questions[0].first.begin(),
                       system.same_file_questions[0].first.end());
  }

  // Server and share kept, a directory below them shortened: that path may be asked about.
  const std::u16string chosen = u"\\\\srv\\share\\Long Directory\\x.smc";
  system.same_files.insert({u"\\\\srv\\share\\Long D~1\\x.smc", chosen});
  platform.dialog_answers.push_back(chosen);
  form.Command4_Click();
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"\\\\srv\\share\\Long D~1\\x.smc");
  EXPECT_EQ(system.same_file_questions.size(), 1u);
}

TEST_F(BrowseTest, TheHiddenSlotBoxesHoldTheElements) {
  platform.SetText(ControlId::Text3, u"typed into a hidden box");
  platform.dialog_answers = {u"C:\\Program Files\\Roms\\x.smc"};
  system.same_files.insert({u"C:\\Progra~1\\Roms\\x.smc", u"C:\\Program Files\\Roms\\x.smc"});
  form.Command4_Click();
  EXPECT_EQ(platform.Text(ControlId::Text0), u"C:");
  EXPECT_EQ(platform.Text(ControlId::Text1), u"Progra~1");
  EXPECT_EQ(platform.Text(ControlId::Text2), u"Roms");
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"C:\\Progra~1\\Roms\\x.smc");
}

class DropOnForm : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  testing::FakeSystem system;
  FrmIPS form{platform, system};
};

// A drop fills the box exactly as Browse does: the short form where it names the same
// file, the chosen path as tooltip, and the dialog's kept name follows.
TEST_F(DropOnForm, FillsTheBoxesAsBrowseDoes) {
  const std::u16string rom = u"C:\\Program Files\\Roms\\Game.smc";
  const std::u16string patch = u"C:\\Patches\\Fix.IPS";
  system.same_files.insert({u"C:\\Progra~1\\Roms\\Game.smc", rom});
  form.Form_OLEDragDrop({{patch}, {rom}});
  EXPECT_EQ(platform.Text(ControlId::txtRom), u"C:\\Progra~1\\Roms\\Game.smc");
  EXPECT_EQ(platform.Text(ControlId::txtIPS), patch);
  EXPECT_EQ(platform.tooltips[ControlId::txtRom], rom);
  EXPECT_EQ(platform.tooltips[ControlId::txtIPS], patch);
  EXPECT_EQ(platform.Text(ControlId::Text1), u"Progra~1");  // the same slots as Browse
  EXPECT_EQ(form.CMDialog1().FileName, rom);
  EXPECT_TRUE(platform.errors.empty());

  // The next Browse opens on the dropped file, and sets the tooltip the same way.
  platform.dialog_answers = {u"C:\\Patches\\Other.ips"};
  form.Command3_Click();
  ASSERT_EQ(platform.dialogs_shown.size(), 1u);
  EXPECT_EQ(platform.dialogs_shown[0].FileName, rom);
  EXPECT_EQ(platform.tooltips[ControlId::txtIPS], u"C:\\Patches\\Other.ips");
}

TEST_F(DropOnForm, ARefusedDropChangesNothingAndSaysWhy) {
  form.Form_OLEDragDrop({{u"C:\\Roms\\a.smc"}});
  const auto texts = platform.texts;
  const auto tooltips = platform.tooltips;
  for (const std::vector<DroppedFile>& drop :
       {std::vector<DroppedFile>{{u"C:\\Patches\\b.ips"}, {u"C:\\Roms", true}},
        std::vector<DroppedFile>{{u"C:\\x.ips"}, {u"C:\\y.ips"}},
        std::vector<DroppedFile>{{u"a.ips"}, {u"b.smc"}, {u"c.smc"}}}) {
    form.Form_OLEDragDrop(drop);
  }
  EXPECT_EQ(platform.texts, texts);
  EXPECT_EQ(platform.tooltips, tooltips);
  EXPECT_EQ(form.CMDialog1().FileName, u"C:\\Roms\\a.smc");
  ASSERT_EQ(platform.errors.size(), 3u);
  EXPECT_NE(platform.errors[0].find(u"\"C:\\Roms\" is a folder"), std::u16string::npos);
}

}  // namespace
}  // namespace romwright
