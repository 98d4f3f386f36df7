#include "gradient/grad.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

TEST(GradientBands, FadeFromPureRedByFourABand) {
  const auto bands = GradientBands(3780, 3900, 255, 0, 0, true);
  ASSERT_TRUE(bands);
  ASSERT_EQ(bands->size(), 63u);
  for (std::size_t k = 0; k < bands->size(); ++k) {
    EXPECT_EQ((*bands)[k].colour, (Colour{255 - 4 * static_cast<int>(k), 0, 0})) << "band " << k;
  }
  EXPECT_EQ(bands->front().colour.Value(), 255u);
  EXPECT_EQ(bands->back().colour, (Colour{7, 0, 0}));
}

struct HeightCase {
  std::int32_t height;
  int step;  // band height: height / 63, halves to even
};

class BandGeometry : public ::testing::TestWithParam<HeightCase> {};

TEST_P(BandGeometry, BandsFollowEachOtherFromTheTop) {
  const auto bands = GradientBands(GetParam().height, 3900, 255, 0, 0, true);
  ASSERT_TRUE(bands);
  for (int k = 0; k < 63; ++k) {
    const GradientBand& band = (*bands)[k];
    EXPECT_EQ(band.x1, 0);
    EXPECT_EQ(band.x2, 3900);
    EXPECT_EQ(band.y1, k * GetParam().step);
    EXPECT_EQ(band.y2, (k + 1) * GetParam().step);
  }
}

INSTANTIATE_TEST_SUITE_P(OuterHeights, BandGeometry,
                         ::testing::Values(HeightCase{3780, 60}, HeightCase{3750, 60},
                                           HeightCase{3390, 54}, HeightCase{3300, 52},
                                           HeightCase{31, 0}, HeightCase{32, 1}));

TEST(GradientBands, BottomToTopStartsOneBandAboveTheBottom) {
  const auto bands = GradientBands(3780, 100, 255, 255, 255, false);
  ASSERT_TRUE(bands);
  EXPECT_EQ(bands->front(), (GradientBand{0, 3720, 100, 3780, Colour{255, 255, 255}}));
  EXPECT_EQ((*bands)[1], (GradientBand{0, 3660, 100, 3720, Colour{251, 251, 251}}));
  EXPECT_EQ(bands->back().y1, 0);
}

TEST(GradientBands, ComponentsStopAtZero) {
  const auto bands = GradientBands(630, 10, 10, 2, 300, true);
  ASSERT_TRUE(bands);
  EXPECT_EQ((*bands)[0].colour, (Colour{10, 2, 255}));  // over 255 saturates
  EXPECT_EQ((*bands)[1].colour, (Colour{6, 0, 255}));
  EXPECT_EQ((*bands)[3].colour, (Colour{0, 0, 255}));  // 10-4-4 = 2, then 0 not -2
}

TEST(GradientBands, LeavingSixteenBitsPaintsNothing) {
  EXPECT_FALSE(GradientBands(32768, 100, 255, 0, 0, true));   // height itself
  EXPECT_FALSE(GradientBands(3780, 40000, 255, 0, 0, true));  // width
  EXPECT_FALSE(GradientBands(3780, 100, 40000, 0, 0, true));  // colour component
  EXPECT_FALSE(GradientBands(3780, 100, -1, 0, 0, true));     // no colour at all
  // The largest height still fits in both directions: 63 bands of 520 end at 32760.
  EXPECT_EQ(GradientBands(32767, 100, 255, 0, 0, true)->back().y2, 32760);
  EXPECT_EQ(GradientBands(32767, 100, 255, 0, 0, false)->back().y1, 7);
}

class RecordingTarget : public GradientTarget {
 public:
  std::int32_t Height() const override { return 3780; }
  std::int32_t Width() const override { return 3900; }
  void Line(int x1, int y1, int x2, int y2, Colour colour) override {
    lines.push_back({x1, y1, x2, y2, colour});
  }
  std::vector<GradientBand> lines;
};

TEST(FillGradient, PaintsEveryBandAgainOnEachCall) {
  RecordingTarget target;
  EXPECT_FALSE(FillGradient(target, 255, 0, 0, true));
  EXPECT_FALSE(FillGradient(target, 255, 0, 0, true));
  ASSERT_EQ(target.lines.size(), 126u);
  EXPECT_EQ(target.lines[63], target.lines[0]);
  EXPECT_EQ(target.lines[0], *GradientBands(3780, 3900, 255, 0, 0, true)->begin());
}

}  // namespace
}  // namespace romwright
