#pragma once

#include <string>

namespace romwright {

// "Romwright v<major>.<revision>": the minor version and build are not shown.
std::u16string Caption(int major, int revision);

}  // namespace romwright
