#include "app/appearance.h"

#include <algorithm>
#include <cmath>

namespace romwright {

Appearance WindowAppearance(bool high_contrast) {
  if (high_contrast) return {false, SystemColour::Window, SystemColour::WindowText};
  // The background colour is unused under the bands.
  return {true, SystemColour::Window, SystemColour::HighlightedText};
}

namespace {

// WCAG's relative luminance: each sRGB channel made linear, weighted by how bright the eye
// sees it.
double Luminance(Colour colour) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

}  // namespace

bool PaletteIsHighContrast(Colour window, Colour text) {
  const bool black = window == Colour{0, 0, 0};
  const bool white = window == Colour{255, 255, 255};
  if (!black && !white) return false;
  const double a = Luminance(window);
  const double b = Luminance(text);
  const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
  return ratio >= 15.0;
}

}  // namespace romwright
