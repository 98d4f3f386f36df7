#include "process/windows_command_line.h"

#include <gtest/gtest.h>

namespace romwright::process {
namespace {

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
  EXPECT_EQ(WindowsCommandLine(u"C:\\Program Files\\Romwright\\Ips.exe", {u"a b.smc", u""}),
            u"\"C:\\Program Files\\Romwright\\Ips.exe\" \"a b.smc\" \"\"");
}

}  // namespace
}  // namespace romwright::process
