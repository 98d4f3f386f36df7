#include "launch/patch_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/decimal.h"

namespace romwright {
namespace {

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

TEST(WindowsCommandLine, QuotesTheProgramAlways) {
  EXPECT_EQ(WindowsCommandLine({u"C:\\Program Files\\Romwright\\Ips.exe", {u"a b.smc", u""}}),
            u"\"C:\\Program Files\\Romwright\\Ips.exe\" \"a b.smc\" \"\"");
}

TEST(Messages, StartFailureNamesTheRomTheProgramAndTheReason) {
  EXPECT_EQ(StartFailureMessage(u"/r/game.nes", u"/opt/x/Ips", u"No such file or directory"),
            u"ROM \"/r/game.nes\": could not start the patcher \"/opt/x/Ips\": No such file or "
            u"directory");
  EXPECT_EQ(StartFailureMessage(u"", u"/opt/x/Ips", u"Permission denied"),
            u"No ROM chosen: could not start the patcher \"/opt/x/Ips\": Permission denied");
}

struct OutcomeCase {
  const char* name;
  ProcessExit exit;
  std::optional<PatcherMessage> message;
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, NamesTheRomAndShowsThePatchersOwnLines) {
  EXPECT_EQ(PatcherOutcome(u"C:\\Roms\\game.smc", GetParam().exit), GetParam().message);
}

constexpr MessageKind kFailure = MessageKind::Failure;
constexpr MessageKind kWarning = MessageKind::Warning;

INSTANTIATE_TEST_SUITE_P(
    Exits, Outcome,
    ::testing::Values(
        OutcomeCase{"clean_success", {false, 0, u""}, std::nullopt},
        // Only the patcher's warnings speak against a successful run.
        OutcomeCase{"other_text_on_success", {false, 0, u"note: something\n"}, std::nullopt},
        OutcomeCase{"one_warning",
                    {false, 0,
                     u"Ips: warning: fix.ips: byte 8: the final size 0 cuts off 4 "
                     u"bytes\r\n"},
                    PatcherMessage{kWarning,
                                   u"ROM \"C:\\Roms\\game.smc\": the patcher finished with a "
                                   u"warning:\nIps: warning: fix.ips: byte 8: the final size 0 "
                                   u"cuts off 4 bytes"}},
        OutcomeCase{"two_warnings_among_other_lines",
                    {false, 0, u"Ips: warning: a\nsomething else\n\nIps: warning: b\n"},
                    PatcherMessage{kWarning,
                                   u"ROM \"C:\\Roms\\game.smc\": the patcher finished with "
                                   u"warnings:\nIps: warning: a\nIps: warning: b"}},
        // A failure shows every line, warnings before the error included.
        OutcomeCase{"failure",
                    {false, 1, u"Ips: warning: a\r\nIps: a.ips: byte 5: bad\r\n\n"},
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed:\nIps: "
                                   u"warning: a\nIps: a.ips: byte 5: bad"}},
        OutcomeCase{"silent_failure",
                    {false, 2, u" \n"},
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed: the "
                                   u"patcher ended with exit status 2."}},
        OutcomeCase{"crash",
                    {true, 11, u""},
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed: the "
                                   u"patcher stopped unexpectedly."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Messages, AFloodOfLinesShowsItsEnd) {
  std::u16string flood;
  for (int i = 1; i <= 25; ++i) flood += u"Ips: warning: " + Decimal(i) + u"\n";
  const auto message = PatcherOutcome(u"", {false, 0, flood});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text.substr(0, message->text.find(u'\n', message->text.find(u'\n') + 1)),
            u"No ROM chosen: the patcher finished with warnings:\n(5 earlier lines left out)");
  EXPECT_TRUE(message->text.ends_with(u"\nIps: warning: 24\nIps: warning: 25"));
  EXPECT_EQ(std::count(message->text.begin(), message->text.end(), u'\n'), 21);
}

}  // namespace
}  // namespace romwright
