#include "gradient/grad.h"

#include <limits>

namespace romwright {
namespace {

// Every size, coordinate and colour component goes through 16-bit signed arithmetic with
// a range test on each result; a value outside it stops the computation instead of
// wrapping round into bands at the wrong place.
using Short = std::int16_t;

bool Fits(std::int64_t value) {
  return value >= std::numeric_limits<Short>::min() && value <= std::numeric_limits<Short>::max();
}

// value / divisor rounded to the nearest integer, halves to the even neighbour.
std::int64_t RoundDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  std::int64_t remainder = value % divisor;
  if (remainder < 0) {  // floor division, so the remainder is in [0, divisor)
    remainder += divisor;
    quotient -= 1;
  }
  const std::int64_t twice = 2 * remainder;
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) quotient += 1;
  return quotient;
}

}  // namespace

std::optional<std::vector<GradientBand>> GradientBands(std::int32_t height, std::int32_t width,
                                                       std::int32_t red, std::int32_t green,
                                                       std::int32_t blue, bool top_to_bottom) {
  if (!Fits(height) || !Fits(width) || !Fits(red) || !Fits(green) || !Fits(blue)) {
    return std::nullopt;
  }
  // A negative component names no colour at all.
  if (red < 0 || green < 0 || blue < 0) return std::nullopt;
  const std::int64_t step = RoundDivide(height, kGradientBands);
  std::int64_t y1 = top_to_bottom ? 0 : height - step;
  const std::int64_t x1 = 0;
  const std::int64_t x2 = width;
  std::int64_t y2 = y1 + step;
  if (!Fits(step)) return std::nullopt;

  std::int64_t r = red;
  std::int64_t g = green;
  std::int64_t b = blue;
  std::vector<GradientBand> bands;
  bands.reserve(kGradientBands);
  for (int band = 1; band <= kGradientBands; ++band) {
    if (!Fits(y1) || !Fits(y2)) return std::nullopt;
    // A colour value holds components 0 to 255; larger ones saturate as the
    // window system's colour function does.
    auto component = [](std::int64_t c) { return static_cast<int>(c > 255 ? 255 : c); };
    bands.push_back({static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                     static_cast<int>(y2), Colour{component(r), component(g), component(b)}});
    r = r - 4 <= 0 ? 0 : r - 4;
    g = g - 4 <= 0 ? 0 : g - 4;
    b = b - 4 <= 0 ? 0 : b - 4;
    y1 = top_to_bottom ? y2 : y1 - step;
    y2 = y1 + step;
  }
  return bands;
}

std::optional<GradError> FillGradient(GradientTarget& target, std::int32_t red, std::int32_t green,
                                      std::int32_t blue, bool top_to_bottom) {
  const auto bands =
      GradientBands(target.Height(), target.Width(), red, green, blue, top_to_bottom);
  if (!bands) return GradError::OutOfRange;
  for (const GradientBand& band : *bands) {
    target.Line(band.x1, band.y1, band.x2, band.y2, band.colour);
  }
  return std::nullopt;
}

}  // namespace romwright
