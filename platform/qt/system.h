#pragma once

#include "app/system.h"

namespace romwright::qt {

// The Linux answers to the core's questions about files and the program: POSIX file
// identities, no short names, and Qt's knowledge of where the executable lies.
class System : public romwright::System {
 public:
  PathStyle Style() const override { return PathStyle::Posix; }
  bool SameFile(std::u16string_view a, std::u16string_view b) const override;
  std::optional<std::u16string> SystemShortPath(std::u16string_view path) const override;
  std::u16string ProgramDirectory() const override;
};

}  // namespace romwright::qt
