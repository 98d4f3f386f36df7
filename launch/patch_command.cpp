#include "launch/patch_command.h"

#include <string>

#include "ips/marker/marker.h"
#include "text/decimal.h"

namespace romwright {
namespace {

// A message box is no log: a patcher that writes hundreds of lines shows its last ones.
constexpr std::size_t kMaxShownLines = 20;

// The lines that hold more than blanks, without their line ends.
std::vector<std::u16string_view> Lines(std::u16string_view text) {
  auto is_blank = [](char16_t c) { return c == u'\r' || c == u' ' || c == u'\t'; };
  std::vector<std::u16string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(u'\n');
    std::u16string_view line = text.substr(0, end);
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    if (first < line.size()) lines.push_back(line);
  }
  return lines;
}

// The lines one to a row, the earliest left out where there are too many.
std::u16string Joined(const std::vector<std::u16string_view>& lines) {
  std::u16string text;
  std::size_t first = 0;
  if (lines.size() > kMaxShownLines) {
    first = lines.size() - kMaxShownLines;
    text = u"(";
    text += Decimal(static_cast<int>(first));
    text += u" earlier lines left out)";
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!text.empty()) text += u'\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

process::Command PatchCommandLine(PathStyle style, std::u16string_view program_directory,
                                  std::u16string_view rom_path, std::u16string_view patch_path) {
  const std::u16string_view tail = style == PathStyle::Windows ? u"\\Ips.exe" : u"/Ips";
  return {process::ToNative(std::u16string(program_directory) + std::u16string(tail)),
          {process::ToNative(rom_path), process::ToNative(patch_path)}};
}

std::u16string RomLabel(std::u16string_view rom_path) {
  if (rom_path.empty()) return u"No ROM chosen";
  return u"ROM \"" + std::u16string(rom_path) + u"\"";
}

std::u16string StartFailureMessage(std::u16string_view rom_path, std::u16string_view program,
                                   std::u16string_view reason) {
  return RomLabel(rom_path) + u": could not start the patcher \"" + std::u16string(program) +
         u"\": " + std::u16string(reason);
}

std::optional<PatcherMessage> PatcherOutcome(std::u16string_view rom_path,
                                             const process::Outcome& end) {
  const std::u16string about = RomLabel(rom_path);
  const auto* exit = std::get_if<process::Ended>(&end);
  if (!exit) {
    // The end cannot be told: reported as a failure rather than taken for a success.
    return PatcherMessage{MessageKind::Failure,
                          about + u": the patch failed:\nWaiting for the patcher failed: " +
                              process::FromNative(std::get<process::NativeString>(end))};
  }
  const std::u16string standard_error = process::OutputText(exit->standard_error);
  const std::vector<std::u16string_view> lines = Lines(standard_error);
  if (exit->crashed || exit->status != 0) {
    std::u16string text = about + u": the patch failed";
    if (!lines.empty()) {
      text += u":\n" + Joined(lines);
    } else if (exit->crashed) {
      text += u": the patcher stopped unexpectedly.";
    } else {
      text += u": the patcher ended with exit status " + Decimal(exit->status) + u".";
    }
    return PatcherMessage{MessageKind::Failure, std::move(text)};
  }
  // Only the patcher's warnings count: a clean run writes nothing else there, and any
  // other text on a successful run is no reason to doubt the result.
  constexpr std::u16string_view kWarning = ips_marker::kWarningUtf16;
  std::vector<std::u16string_view> warnings;
  for (std::u16string_view line : lines) {
    if (line.substr(0, kWarning.size()) == kWarning) warnings.push_back(line);
  }
  if (warnings.empty()) return std::nullopt;
  return PatcherMessage{MessageKind::Warning,
                        about +
                            (warnings.size() == 1 ? u": the patcher finished with a warning:\n"
                                                  : u": the patcher finished with warnings:\n") +
                            Joined(warnings)};
}

}  // namespace romwright
