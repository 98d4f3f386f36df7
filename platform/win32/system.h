#pragma once

#include "app/system.h"

namespace romwright::win32 {

// The Windows answers to the core's questions about files and the program: file
// identities by volume and index, the system's short names, and the module's directory.
class System final : public romwright::System {
 public:
  PathStyle Style() const override { return PathStyle::Windows; }
  bool SameFile(std::u16string_view a, std::u16string_view b) const override;
  std::optional<std::u16string> SystemShortPath(std::u16string_view path) const override;
  std::u16string ProgramDirectory() const override;
};

}  // namespace romwright::win32
