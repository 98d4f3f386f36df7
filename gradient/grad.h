#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace romwright {

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
  // red + 256 * green + 65536 * blue
  constexpr std::uint32_t Value() const {
    return static_cast<std::uint32_t>(red) + 256u * static_cast<std::uint32_t>(green) +
           65536u * static_cast<std::uint32_t>(blue);
  }
  friend bool operator==(const Colour&, const Colour&) = default;
};

// One band: a filled box between two corners in client twips, outline and interior alike.
struct GradientBand {
  int x1, y1, x2, y2;
  Colour colour;
  friend bool operator==(const GradientBand&, const GradientBand&) = default;
};

// What FillGradient paints on. Height and Width are the target's outer size in twips
// (caption and border included); Line fills a box in client coordinates.
class GradientTarget {
 public:
  virtual ~GradientTarget() = default;
  virtual std::int32_t Height() const = 0;
  virtual std::int32_t Width() const = 0;
  virtual void Line(int x1, int y1, int x2, int y2, Colour colour) = 0;
};

inline constexpr int kGradientBands = 63;

// Why the bands could not be computed.
enum class GradError {
  // A size, coordinate, band height or colour component left the 16-bit signed range
  // the bands are computed in; nothing is painted rather than wrapped-around bands.
  OutOfRange,
};

// The 63 bands for an outer size, fading each component by 4 a band down to 0.
// Returns nullopt (GradError::OutOfRange) when any step leaves 16 bits.
std::optional<std::vector<GradientBand>> GradientBands(std::int32_t height, std::int32_t width,
                                                       std::int32_t red, std::int32_t green,
                                                       std::int32_t blue, bool top_to_bottom);

// Paints the bands on target. Returns the error when nothing could be painted.
std::optional<GradError> FillGradient(GradientTarget& target, std::int32_t red, std::int32_t green,
                                      std::int32_t blue, bool top_to_bottom);

}  // namespace romwright
