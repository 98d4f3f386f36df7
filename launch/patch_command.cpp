#include "launch/patch_command.h"

#include <string>

#include "text/decimal.h"

namespace romwright {
namespace {

// The last line holding more than blanks, without its line end.
std::u16string_view LastLine(std::u16string_view text) {
  auto is_blank = [](char16_t c) { return c == u'\n' || c == u'\r' || c == u' ' || c == u'\t'; };
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  const std::size_t start = text.find_last_of(u"\r\n");
  return start == std::u16string_view::npos ? text : text.substr(start + 1);
}

}  // namespace

PatchCommand PatchCommandLine(PathStyle style, std::u16string_view program_directory,
                              std::u16string_view rom_path, std::u16string_view patch_path) {
  const std::u16string_view tail = style == PathStyle::Windows ? u"\\Ips.exe" : u"/Ips";
  PatchCommand command;
  command.program = std::u16string(program_directory) + std::u16string(tail);
  command.arguments = {std::u16string(rom_path), std::u16string(patch_path)};
  return command;
}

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

std::u16string WindowsCommandLine(const PatchCommand& command) {
  std::u16string line = u"\"" + command.program + u"\"";
  for (const std::u16string& argument : command.arguments) {
    line += u' ';
    line += QuoteWindowsArgument(argument);
  }
  return line;
}

std::u16string StartFailureMessage(std::u16string_view program, std::u16string_view reason) {
  return u"Could not start the patcher \"" + std::u16string(program) + u"\": " +
         std::u16string(reason);
}

std::optional<std::u16string> PatcherFailureMessage(const ProcessExit& exit) {
  if (!exit.crashed && exit.exit_code == 0) return std::nullopt;
  const std::u16string_view line = LastLine(exit.standard_error);
  if (!line.empty()) return u"The patch failed: " + std::u16string(line);
  if (exit.crashed) return u"The patch failed: the patcher stopped unexpectedly.";
  return u"The patch failed: the patcher ended with exit status " + Decimal(exit.exit_code) + u".";
}

}  // namespace romwright
