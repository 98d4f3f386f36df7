#include "app/layout.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

TEST(Layout, TabOrderVisitsTheVisibleControlsFirst) {
  const auto order = TabOrder();
  const std::vector<ControlId> first(order.begin(), order.begin() + 9);
  EXPECT_EQ(first,
            (std::vector<ControlId>{ControlId::Label1, ControlId::txtIPS, ControlId::Label2,
                                    ControlId::txtRom, ControlId::Command1, ControlId::Command2,
                                    ControlId::Command3, ControlId::Command4, ControlId::Label3}));
  for (int i = 0; i < kSlotBoxCount; ++i) EXPECT_EQ(order[9 + i], SlotBox(i));
}

TEST(Layout, SlotBoxesLieBelowTheClientArea) {
  for (int i = 0; i < kSlotBoxCount; ++i) {
    EXPECT_GE(ControlById(SlotBox(i)).rect.top, kClientArea.height) << i;
  }
}

TEST(Layout, TwipsBecomePixelsAtTheLogicalDpi) {
  EXPECT_EQ(ToPixels(kClientArea, 96), (PixelRect{232, 100, 252, 222}));
  EXPECT_EQ(ToPixels(ControlById(ControlId::txtIPS).rect, 96), (PixelRect{16, 16, 169, 23}));
  EXPECT_EQ(ToPixels(ControlById(ControlId::txtIPS).rect, 144), (PixelRect{24, 24, 254, 35}));
  EXPECT_EQ(PixelsToTwips(226, 96), 3390);
  // Neighbouring bands meet exactly, whatever the rounding of each edge.
  const PixelRect upper = BoxToPixels(0, 0, 3780, 54, 96);
  const PixelRect lower = BoxToPixels(0, 54, 3780, 108, 96);
  EXPECT_EQ(upper.y + upper.height, lower.y);
}

}  // namespace
}  // namespace romwright
