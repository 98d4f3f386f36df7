#pragma once

#include <string>

namespace romwright {

// A number in decimal, without leading blanks or zeros.
inline std::u16string Decimal(int value) {
  std::u16string text;
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  return text;
}

}  // namespace romwright
