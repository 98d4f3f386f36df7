#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace romwright {

// The window's one open-file dialog object. Both Browse actions share it and nothing in
// it is reset between uses: FileName keeps the last chosen file.
struct CommonDialog {
  std::u16string Filter;  // "description|patterns|description|patterns..."
  int FilterIndex = 0;    // 1-based: which description/patterns pair is selected
  std::u16string DialogTitle;
  std::u16string FileName;  // full path of the chosen file
};

// One description/patterns pair of a filter text. Patterns are split at ";" with blanks
// around them dropped: "*.smc; *.sfc;*.fig" gives three patterns.
struct FilterPair {
  std::u16string description;
  std::vector<std::u16string> patterns;
  friend bool operator==(const FilterPair&, const FilterPair&) = default;
};

std::vector<FilterPair> ParseFilter(std::u16string_view filter);

// The filter in the Win32 open-file dialog's own form: "desc\0pat;pat\0...\0\0".
std::u16string Win32FilterString(std::u16string_view filter);

// The filter as Qt name filters: "description (pat pat)".
std::vector<std::u16string> QtNameFilters(std::u16string_view filter);

// The settings of the two Browse actions.
inline constexpr std::u16string_view kPatchFilter = u"IPS Files(*.ips)|*.ips";
inline constexpr std::u16string_view kPatchTitle = u"Select .ips file";
inline constexpr std::u16string_view kRomFilter =
    u"Nes Roms|*.nes|Super Nintendo Roms|*.smc; *.sfc;*.fig";
inline constexpr std::u16string_view kRomTitle = u"Select ROM file";

}  // namespace romwright
