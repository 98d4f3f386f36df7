#pragma once

#include "gradient/grad.h"

namespace romwright {

// The system colours the window paints with, by meaning; each backend maps them to its
// own (GetSysColor, QPalette).
enum class SystemColour {
  HighlightedText,  // COLOR_HIGHLIGHTTEXT
  Window,           // COLOR_WINDOW: the background the user chose for text
  WindowText,       // COLOR_WINDOWTEXT: the text on that background
};

// How the window paints its background and its transparent labels.
struct Appearance {
  bool bands;               // the red gradient fills the background
  SystemColour background;  // the plain fill when there are no bands
  SystemColour label_text;  // the labels' text, drawn over either
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// Normally the red bands, with the labels in the highlighted-text colour. With high
// contrast on, the user's own pair of colours instead: in the themes whose highlighted
// text is black the labels would vanish against the dark bands.
Appearance WindowAppearance(bool high_contrast);

// For a window system with no high-contrast setting of its own (Qt): whether a palette's
// window and text colours are those of a high-contrast theme. They are when the window is
// pure black or pure white and the text stands out from it by at least 15:1 (WCAG's
// contrast ratio). High-contrast themes are made so; ordinary ones, light or dark, paint
// windows off-white or grey (Fusion's #efefef, under black text, is 18:1), and keep the
// bands.
bool PaletteIsHighContrast(Colour window, Colour text);

}  // namespace romwright
