#pragma once

// How a program and its arguments become the one command line CreateProcessW takes. Plain
// UTF-16 text, built on every system, so that its rules are tested on Linux as well.
#include <string>
#include <string_view>
#include <vector>

namespace romwright::process {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back intact:
// blanks, tabs, quotes and trailing backslashes included. Plain arguments stay bare.
std::u16string QuoteWindowsArgument(std::u16string_view argument);

// The whole command line. The program name is always quoted (it may hold blanks; it cannot
// hold a quote on Windows) since argv[0] follows its own rules.
std::u16string WindowsCommandLine(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments);

}  // namespace romwright::process
