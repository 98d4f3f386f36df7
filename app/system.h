#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launch/patch_command.h"

namespace romwright {

// What the portable core asks of the operating system rather than of the window: how
// paths are written, which paths name one file, and where the program lies. Each backend
// answers it beside its window (platform/qt, platform/win32); none of it needs a window.
class System {
 public:
  virtual ~System() = default;

  // How this system writes paths and names the patcher.
  virtual PathStyle Style() const = 0;

  // True when both paths name the same existing file (same device and inode, or volume
  // serial and file index); false when either does not exist.
  virtual bool SameFile(std::u16string_view a, std::u16string_view b) const = 0;

  // The system's own short form of an existing path, where the system has one.
  virtual std::optional<std::u16string> SystemShortPath(std::u16string_view path) const = 0;

  // The directory that holds the program's own (real) executable.
  virtual std::u16string ProgramDirectory() const = 0;
};

}  // namespace romwright
