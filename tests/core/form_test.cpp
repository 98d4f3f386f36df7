/*
 * Drives the FrmIPS window through a fake platform that records captions, filled bands, started
 * patch commands, dialogs, errors and warnings, and lets each test set what the system reports.
 * Each test calls the form's event handlers in the order a user would and checks what the fake
 * recorded; a patcher's exit is reported by calling the callback the fake kept when that patcher
 * started.
 */
#include <gtest/gtest.h>

#include "app/frm_ips.h"
#include "fake_platform.h"
#include "version/version.h"

namespace romwright {
namespace {

// Each test gets a fresh fake and a form bound to it, so recorded calls never carry over from one
// test to the next.
class FormTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  FrmIPS form{platform};
};

TEST_F(FormTest, LoadSetsTheVersionedCaption) {
  form.Form_Load();
  EXPECT_EQ(platform.caption, kCaptionText);
}

TEST_F(FormTest, PaintFillsTheBandsFromTheOuterSize) {
  platform.outer_height = 3750;
  form.Form_Paint();
  // 63 bands of 60 units each reach 63 × 60 = 3780, which is where the last band ends.
  ASSERT_EQ(platform.filled.size(), 63u);
  EXPECT_EQ(platform.filled.front(), (GradientBand{0, 0, 3900, 60, Colour{255, 0, 0}}));
  EXPECT_EQ(platform.filled.back(), (GradientBand{0, 3720, 3900, 3780, Colour{7, 0, 0}}));
}

// Without high contrast the gradient is painted and labels use the highlighted-text colour; with
// it the plain window colour is painted and labels use the window text colour.
TEST(WindowAppearance, HighContrastTradesTheBandsForTheUsersOwnColours) {
  EXPECT_EQ(WindowAppearance(false),
            (Appearance{true, SystemColour::Window, SystemColour::HighlightedText}));
  EXPECT_EQ(WindowAppearance(true),
            (Appearance{false, SystemColour::Window, SystemColour::WindowText}));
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
  // The fake keeps every fill, so the earlier paint's single band is cleared before counting
  // again.
  platform.filled.clear();
  form.Form_Paint();
  EXPECT_EQ(platform.filled.size(), 63u);
  EXPECT_EQ(platform.filled.front().colour, (Colour{255, 0, 0}));
  EXPECT_EQ(form.LabelColour(), (Colour{0, 0, 0}));
}

TEST_F(FormTest, PatchStartsThePatcherWithTheBoxesAsTheyStand) {
  platform.SetText(ControlId::txtRom, u"C:\\Emulat~1\\Roms\\game.smc");
  platform.SetText(ControlId::txtIPS, u"C:\\Progra~1\\Patches\\fix it.ips");
  form.Command1_Click();
  form.Command1_Click();  // each press starts one more
  ASSERT_EQ(platform.started.size(), 2u);
  // The short names and the blank in the patch path reach the patcher unchanged, as separate
  // arguments.
  EXPECT_EQ(
      platform.started[0],
      (PatchCommand{u"C:\\Tools\\Ips.exe",
                    {u"C:\\Emulat~1\\Roms\\game.smc", u"C:\\Progra~1\\Patches\\fix it.ips"}}));
  // A normal exit with status 0 and no output reports nothing.
  platform.on_exit({false, 0, u""});
  EXPECT_TRUE(platform.errors.empty());
  EXPECT_TRUE(platform.warnings.empty());
}

TEST_F(FormTest, PatchReportsAFailedStartAFailureAndAWarning) {
  platform.SetText(ControlId::txtRom, u"C:\\Roms\\a.smc");
  platform.start_error = u"The system cannot find the file specified.";
  form.Command1_Click();
  ASSERT_EQ(platform.errors.size(), 1u);
  EXPECT_EQ(platform.errors[0],
            u"ROM \"C:\\Roms\\a.smc\": could not start the patcher \"C:\\Tools\\Ips.exe\": The "
            u"system cannot find the file specified.");

  // Each message names the ROM of its own press, whatever the box holds when it ends.
  platform.start_error.reset();
  form.Command1_Click();
  // The first press's exit callback is kept before the second press sets its own, so the two can
  // finish in reverse order.
  auto first_exit = platform.on_exit;
  platform.SetText(ControlId::txtRom, u"C:\\Roms\\b.smc");
  form.Command1_Click();
  // Status 0 with output is a warning and status 1 a failure; both show the output without its
  // final line break.
  platform.on_exit({false, 0, u"Ips: warning: fix.ips: the patch changes nothing\n"});
  first_exit({false, 1, u"Ips: fix.ips: byte 0: not an IPS patch\n"});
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

}  // namespace
}  // namespace romwright
