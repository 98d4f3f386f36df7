#include "process/windows_command_line.h"

namespace romwright::process {

std::u16string QuoteWindowsArgument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(argument);
  }
  // Inside quotes, backslashes are literal unless they precede a quote: n backslashes
  // before a quote become 2n+1, and n at the end (before the closing quote) become 2n.
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(2 * backslashes + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string WindowsCommandLine(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const std::u16string& argument : arguments) {
    line += u' ';
    line += QuoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace romwright::process
