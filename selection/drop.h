#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace romwright {

// One thing dropped onto the window, as the window system names it.
struct DroppedFile {
  std::u16string path;
  bool is_folder = false;
};

// The endings of the names of patches Ips reads that no ROM or other file takes: ".ips",
// ".bps", ".ups", ".xdelta" and the rest. The documents that list them are checked against
// this list.
std::span<const std::u16string_view> PatchEndings();

// True for a patch's file name: it ends in one of PatchEndings(), in any letter case.
// The program reads no file, so the name is all there is to go by.
bool IsPatchFileName(std::u16string_view path);

// The two boxes a dropped file can go to.
enum class DropBox { Patch, Rom };

// Where a drop goes: each file with the box it belongs to, in the order dropped; or, when
// the drop is refused, why, in words for the user, and no file at all.
struct DropRouting {
  std::vector<std::pair<DropBox, std::u16string>> files;
  std::u16string refusal;
};

// Patches go to the patch box, anything else to the ROM box. One or two files are taken; a folder,
// more than two things, or two files for the same box are refused as a whole, so a
// refused drop changes nothing.
DropRouting RouteDrop(const std::vector<DroppedFile>& dropped);

}  // namespace romwright
