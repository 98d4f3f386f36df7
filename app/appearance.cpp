#include "app/appearance.h"

namespace romwright {

Appearance WindowAppearance(bool high_contrast) {
  if (high_contrast) return {false, SystemColour::Window, SystemColour::WindowText};
  // The background colour is unused under the bands.
  return {true, SystemColour::Window, SystemColour::HighlightedText};
}

}  // namespace romwright
