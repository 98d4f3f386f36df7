/*
 * Checks how a patch command is built from the program's directory and the two boxes, how each
 * argument is quoted for a Windows command line, and what the user is told when the patcher cannot
 * start or ends badly.
 */
#include <gtest/gtest.h>

#include "launch/patch_command.h"

namespace romwright {
namespace {

// The patcher's name is joined to the directory with the style's separator and gains ".exe" for
// Windows; blanks in paths stay, since arguments are kept as a list.
TEST(PatchCommandLine, RomFirstPatchSecondBesideTheProgram) {
  EXPECT_EQ(
      PatchCommandLine(PathStyle::Windows, u"C:\\Tools", u"C:\\Roms\\hero.smc",
                       u"C:\\Patches\\fix.ips"),
      (PatchCommand{u"C:\\Tools\\Ips.exe", {u"C:\\Roms\\hero.smc", u"C:\\Patches\\fix.ips"}}));
  EXPECT_EQ(PatchCommandLine(PathStyle::Posix, u"/opt/rom wright", u"/r/My Game.sfc", u"/p/a.ips"),
            (PatchCommand{u"/opt/rom wright/Ips", {u"/r/My Game.sfc", u"/p/a.ips"}}));
  // Empty boxes are passed as empty arguments, not dropped: the patcher then says
  // which one is missing.
  EXPECT_EQ(PatchCommandLine(PathStyle::Posix, u"/opt", u"", u""),
            (PatchCommand{u"/opt/Ips", {u"", u""}}));
}

struct QuoteCase {
  std::u16string_view argument;
  std::u16string_view quoted;
};

class WindowsQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, ArgumentSurvivesCommandLineToArgv) {
  EXPECT_EQ(QuoteWindowsArgument(GetParam().argument), GetParam().quoted);
}

// Quotes are added for empty text or a blank or tab, not for characters a shell would treat
// specially; backslashes are doubled where a quote, embedded or closing, follows them.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowsQuoting,
    ::testing::Values(
        QuoteCase{u"C:\\Roms\\hero.smc", u"C:\\Roms\\hero.smc"}, QuoteCase{u"", u"\"\""},
        QuoteCase{u"C:\\My Roms\\a b.smc", u"\"C:\\My Roms\\a b.smc\""},
        QuoteCase{u"tab\there", u"\"tab\there\""}, QuoteCase{u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        // Backslashes before a quote are doubled, plus one for the quote.
        QuoteCase{u"a\\\"b", u"\"a\\\\\\\"b\""},
        // Trailing backslashes are doubled inside quotes so they do not
        // escape the closing quote.
        QuoteCase{u"C:\\My Dir\\", u"\"C:\\My Dir\\\\\""}, QuoteCase{u"C:\\Dir\\", u"C:\\Dir\\"},
        QuoteCase{u"Spiele für Kinder", u"\"Spiele für Kinder\""},
        QuoteCase{u"$(rm)&|;x", u"$(rm)&|;x"}, QuoteCase{u"$(rm -rf ~)", u"\"$(rm -rf ~)\""}));

// The program and each argument are joined by single blanks, and an empty argument is kept as a
// pair of quotes so it still counts.
TEST(WindowsCommandLine, QuotesTheProgramAlways) {
  EXPECT_EQ(WindowsCommandLine({u"C:\\Program Files\\Romwright\\Ips.exe", {u"a b.smc", u""}}),
            u"\"C:\\Program Files\\Romwright\\Ips.exe\" \"a b.smc\" \"\"");
}

// A zero exit without an abnormal stop is no failure even with output; a nonzero one shows the
// last non-empty output line with CR and LF removed, or the exit status when there is no output,
// and an abnormal stop is named as such.
TEST(Messages, NameTheProgramOrTheLastErrorLine) {
  EXPECT_EQ(StartFailureMessage(u"/opt/x/Ips", u"No such file or directory"),
            u"Could not start the patcher \"/opt/x/Ips\": No such file or directory");
  EXPECT_EQ(PatcherFailureMessage({false, 0, u"warning: the patch changed nothing\n"}),
            std::nullopt);
  EXPECT_EQ(PatcherFailureMessage({false, 1, u"first line\r\nIps: a.ips: byte 5: bad\r\n\n"}),
            u"The patch failed: Ips: a.ips: byte 5: bad");
  EXPECT_EQ(PatcherFailureMessage({false, 2, u""}),
            u"The patch failed: the patcher ended with exit status 2.");
  EXPECT_EQ(PatcherFailureMessage({true, 0, u""}),
            u"The patch failed: the patcher stopped unexpectedly.");
}

}  // namespace
}  // namespace romwright
