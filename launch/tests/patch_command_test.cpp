/*
 * Checks the pure launch helpers the window relies on when "Patch" is pressed. PatchCommandLine
 * builds the argument list: the program beside the executable, the ROM first, then the patch.
 * StartFailureMessage and PatcherOutcome turn a failed start or a finished run into the text the
 * user reads. The Outcome suite feeds PatcherOutcome one process end per case: crash, exit status
 * and standard error. The flood test checks that long output is cut to its last lines.
 */
#include "launch/patch_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace romwright {
namespace {

// On Linux the system's strings are UTF-8.
TEST(PatchCommandLine, RomFirstPatchSecondBesideTheProgram) {
  // Windows style joins the directory with a backslash and adds ".exe". Each path stays one
  // argument exactly as typed, so no quoting is needed.
  EXPECT_EQ(
      PatchCommandLine(PathStyle::Windows, u"C:\\Tools", u"C:\\Roms\\hero.smc",
                       u"C:\\Patches\\fix.ips"),
      (process::Command{"C:\\Tools\\Ips.exe", {"C:\\Roms\\hero.smc", "C:\\Patches\\fix.ips"}}));
  EXPECT_EQ(
      PatchCommandLine(PathStyle::Posix, u"/opt/rom wright", u"/r/My G\u00e4me.sfc", u"/p/a.ips"),
      (process::Command{"/opt/rom wright/Ips", {"/r/My G\xc3\xa4me.sfc", "/p/a.ips"}}));
  // Empty boxes are passed as empty arguments, not dropped: the patcher then says
  // which one is missing.
  EXPECT_EQ(PatchCommandLine(PathStyle::Posix, u"/opt", u"", u""),
            (process::Command{"/opt/Ips", {"", ""}}));
}

TEST(Messages, StartFailureNamesTheRomTheProgramAndTheReason) {
  EXPECT_EQ(StartFailureMessage(u"/r/game.nes", u"/opt/x/Ips", u"No such file or directory"),
            u"ROM \"/r/game.nes\": could not start the patcher \"/opt/x/Ips\": No such file or "
            u"directory");
  // An empty ROM path replaces the quoted name with "No ROM chosen", and the rest of the message
  // is unchanged.
  EXPECT_EQ(StartFailureMessage(u"", u"/opt/x/Ips", u"Permission denied"),
            u"No ROM chosen: could not start the patcher \"/opt/x/Ips\": Permission denied");
}

// How the patcher ended: standard error as it wrote it, in UTF-8.
process::Ended Exit(bool crashed, int status, std::string standard_error) {
  // Builds a process::Ended from an exit status and its standard error, and leaves the third field
  // value-initialised.
  return {crashed, status, {}, std::move(standard_error)};
}

// One row of the Outcome suite: a case name, the process end, and the message expected from it,
// where nullopt means nothing is shown.
struct OutcomeCase {
  const char* name;
  process::Outcome end;
  std::optional<PatcherMessage> message;
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, NamesTheRomAndShowsThePatchersOwnLines) {
  // Every case uses the same ROM path, so each expected text begins with the same quoted name.
  EXPECT_EQ(PatcherOutcome(u"C:\\Roms\\game.smc", GetParam().end), GetParam().message);
}

constexpr MessageKind kFailure = MessageKind::Failure;
constexpr MessageKind kWarning = MessageKind::Warning;

// The lambda turns each row's name into the gtest case name, such as Exits/Outcome.crash.
INSTANTIATE_TEST_SUITE_P(
    Exits, Outcome,
    ::testing::Values(
        OutcomeCase{"clean_success", Exit(false, 0, ""), std::nullopt},
        // Only the patcher's warnings speak against a successful run.
        OutcomeCase{"other_text_on_success", Exit(false, 0, "note: something\n"), std::nullopt},
        OutcomeCase{"one_warning",
                    Exit(false, 0,
                         "Ips: warning: fix.ips: byte 8: the final size 0 cuts off 4 "
                         "bytes\r\n"),
                    PatcherMessage{kWarning,
                                   u"ROM \"C:\\Roms\\game.smc\": the patcher finished with a "
                                   u"warning:\nIps: warning: fix.ips: byte 8: the final size 0 "
                                   u"cuts off 4 bytes"}},
        OutcomeCase{"two_warnings_among_other_lines",
                    Exit(false, 0, "Ips: warning: a\nsomething else\n\nIps: warning: b\n"),
                    PatcherMessage{kWarning,
                                   u"ROM \"C:\\Roms\\game.smc\": the patcher finished with "
                                   u"warnings:\nIps: warning: a\nIps: warning: b"}},
        // A failure shows every line, warnings before the error included.
        OutcomeCase{"failure", Exit(false, 1, "Ips: warning: a\r\nIps: a.ips: byte 5: bad\r\n\n"),
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed:\nIps: "
                                   u"warning: a\nIps: a.ips: byte 5: bad"}},
        OutcomeCase{"silent_failure", Exit(false, 2, " \n"),
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed: the "
                                   u"patcher ended with exit status 2."}},
        OutcomeCase{"crash", Exit(true, 11, ""),
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed: the "
                                   u"patcher stopped unexpectedly."}},
        // The patcher's own lines arrive as UTF-8, the file names in them too.
        OutcomeCase{"utf8_lines", Exit(false, 2, "Ips: caf\xc3\xa9.smc: not found\n"),
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed:\nIps: "
                                   u"caf\u00e9.smc: not found"}},
        // An end that cannot be learned must not pass for a clean success.
        OutcomeCase{"end_unknown", std::string("waitpid: No child processes"),
                    PatcherMessage{kFailure,
                                   u"ROM \"C:\\Roms\\game.smc\": the patch failed:\nWaiting "
                                   u"for the patcher failed: waitpid: No child processes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 25 warnings exceed the limit, so only the last 20 lines are kept. The first five are summed up
// in one line placed after the header.
TEST(Messages, AFloodOfLinesShowsItsEnd) {
  std::string flood;
  for (int i = 1; i <= 25; ++i) flood += "Ips: warning: " + std::to_string(i) + "\n";
  const auto message = PatcherOutcome(u"", Exit(false, 0, flood));
  ASSERT_TRUE(message);
  // This takes the text up to the second newline, which is the header line plus the "left out"
  // line.
  EXPECT_EQ(message->text.substr(0, message->text.find(u'\n', message->text.find(u'\n') + 1)),
            u"No ROM chosen: the patcher finished with warnings:\n(5 earlier lines left out)");
  EXPECT_TRUE(message->text.ends_with(u"\nIps: warning: 24\nIps: warning: 25"));
  // There are 21 newlines: one after the header, one after the "left out" line, and 19 between the
  // 20 kept warnings (6 to 25).
  EXPECT_EQ(std::count(message->text.begin(), message->text.end(), u'\n'), 21);
}

}  // namespace
}  // namespace romwright
