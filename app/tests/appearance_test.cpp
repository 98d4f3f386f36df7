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

}  // namespace
}  // namespace romwright
