/*
 * Decides, from names alone, which of the window's two boxes each dropped item goes to, or why the
 * whole drop is refused. RouteDrop checks the count first, then folders, then whether two files
 * would land in the same box, and fills files only when every check passes. Each refusal message
 * ends with the same hint, kWhatToDrop. IsPatchFileName compares the end of a path against
 * PatchEndings() while ignoring ASCII case.
 */
#include "selection/drop.h"

#include <array>
#include <string>

namespace romwright {
namespace {

constexpr std::u16string_view kWhatToDrop =
    u"Drop a patch file (.ips, .bps, .ups, .xdelta, .ppf, .aps, .rup, .bdf, .dps or .ebp), a ROM "
    u"file, or one of each.";

// Folds only A to Z; any other unit, non-ASCII letters included, comes back unchanged.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// Only text is lowered, so ending must already be lower case, as every entry of PatchEndings() is.
// Example: "FIX.IPS" against ".ips" takes its last four units ".IPS", lowers them to ".ips" and
// matches. A text shorter than ending, the empty path included, gives false.
bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view ending) {
  if (text.size() < ending.size()) return false;
  text = text.substr(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (AsciiLower(text[i]) != ending[i]) return false;
  }
  return true;
}

// std::to_string gives ASCII digits, and each one widens unchanged to one UTF-16 unit, so 3
// becomes u"3".
std::u16string Count(std::size_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Quoted(std::u16string_view path) {
  std::u16string quoted(1, u'"');
  quoted += path;
  quoted += u'"';
  return quoted;
}

}  // namespace

std::span<const std::u16string_view> PatchEndings() {
  // Only names no ROM or other file takes: ".mod" (a PMSR patch's usual name) is also music
  // and many other things, so such a file goes to the ROM box like any other.
  static constexpr std::array<std::u16string_view, 13> kPatchEndings{
      u".ips", u".bps", u".ups", u".xdelta", u".vcdiff", u".delta", u".xdelta3",
      u".ppf", u".aps", u".rup", u".bdf",    u".dps",    u".ebp"};
  return kPatchEndings;
}

bool IsPatchFileName(std::u16string_view path) {
  for (std::u16string_view ending : PatchEndings()) {
    if (EndsWithIgnoringCase(path, ending)) return true;
  }
  return false;
}

DropRouting RouteDrop(const std::vector<DroppedFile>& dropped) {
  DropRouting routing;
  // The count is checked first, so three items with a folder among them report the count, not the
  // folder.
  if (dropped.size() > 2) {
    routing.refusal =
        Count(dropped.size()) + u" items were dropped at once. " + std::u16string(kWhatToDrop);
    return routing;
  }
  // A folder is refused even when its name ends like a patch's.
  for (const DroppedFile& file : dropped) {
    if (file.is_folder) {
      routing.refusal = Quoted(file.path) + u" is a folder. " + std::u16string(kWhatToDrop);
      return routing;
    }
  }
  // Equal answers mean both files would fill the same box, and the first file's answer picks which
  // box the message names. An empty drop passes every check and returns no files and no refusal.
  if (dropped.size() == 2 && IsPatchFileName(dropped[0].path) == IsPatchFileName(dropped[1].path)) {
    routing.refusal =
        std::u16string(IsPatchFileName(dropped[0].path) ? u"Both dropped files are patch files ("
                                                        : u"Both dropped files are ROM files (") +
        Quoted(dropped[0].path) + u" and " + Quoted(dropped[1].path) + u"). " +
        std::u16string(kWhatToDrop);
    return routing;
  }
  // Files keep their drop order, so a ROM dropped before a patch gives Rom, then Patch.
  for (const DroppedFile& file : dropped) {
    routing.files.emplace_back(IsPatchFileName(file.path) ? DropBox::Patch : DropBox::Rom,
                               file.path);
  }
  return routing;
}

}  // namespace romwright
