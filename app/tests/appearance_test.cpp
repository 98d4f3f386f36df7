/*
 * Checks which appearance each high-contrast setting selects, and which window and text pairs
 * PaletteIsHighContrast accepts, using a table of named palettes.
 */
#include "app/appearance.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

TEST(WindowAppearance, HighContrastTradesTheBandsForTheUsersOwnColours) {
  EXPECT_EQ(WindowAppearance(false),
            (Appearance{true, SystemColour::Window, SystemColour::HighlightedText}));
  EXPECT_EQ(WindowAppearance(true),
            (Appearance{false, SystemColour::Window, SystemColour::WindowText}));
}

// Green on black passes at (0.7152+0.05)/0.05, about 15.3:1. Blue on black fails because blue
// weighs only 0.0722, giving (0.0722+0.05)/0.05, about 2.4:1.
TEST(PaletteIsHighContrast, OnlyPureBlackOrWhiteWindowsWithFarTextCount) {
  struct Case {
    const char* palette;
    Colour window;
    Colour text;
    bool high_contrast;
  };
  for (const Case& c : {
           Case{"white on black", {0, 0, 0}, {255, 255, 255}, true},
           Case{"black on white", {255, 255, 255}, {0, 0, 0}, true},
           Case{"yellow on black", {0, 0, 0}, {255, 255, 0}, true},
           Case{"green on black (15.3:1)", {0, 0, 0}, {0, 255, 0}, true},
           // Ordinary themes: black text on an off-white window is far, but the window
           // is not pure.
           Case{"Fusion, light", {239, 239, 239}, {0, 0, 0}, false},
           Case{"Fusion, dark", {53, 53, 53}, {255, 255, 255}, false},
           Case{"Adwaita", {246, 245, 244}, {46, 52, 54}, false},
           // A pure window with text too close to it.
           Case{"grey on white", {255, 255, 255}, {128, 128, 128}, false},
           Case{"blue on black", {0, 0, 0}, {0, 0, 255}, false},
           Case{"black on black", {0, 0, 0}, {0, 0, 0}, false},
       }) {
    // Streaming the palette's name into the message makes a failing row name itself.
    EXPECT_EQ(PaletteIsHighContrast(c.window, c.text), c.high_contrast) << c.palette;
  }
}

}  // namespace
}  // namespace romwright
