#pragma once

#include <array>
#include <string_view>

namespace romwright {

// Positions and sizes in twips (1/1440 inch), relative to the window's client area.
struct TwipRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A rectangle in device pixels, half-open: it covers x .. x+width-1.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

enum class ControlKind { Label, TextBox, Button };

// Every control of the window. The enumerators carry the controls' own names so that
// code reads like the window's design; Text0..Text9 are the hidden slot boxes Text(0..9).
enum class ControlId {
  Label1,
  txtIPS,
  Command3,
  Label2,
  txtRom,
  Command4,
  Command1,
  Command2,
  Label3,
  Text0,
  Text1,
  Text2,
  Text3,
  Text4,
  Text5,
  Text6,
  Text7,
  Text8,
  Text9,
};

inline constexpr int kSlotBoxCount = 10;

struct Control {
  ControlId id;
  std::string_view name;  // "Label1", "txtIPS", "Text(3)" ...
  ControlKind kind;
  TwipRect rect;
  int tab_index;
  std::u16string_view text;  // initial text; empty for the text boxes
  bool locked;               // read-only for the user (the two path boxes)
};

// The window: client area placed at (left, top) on the screen, fixed size.
inline constexpr TwipRect kClientArea{3480, 1500, 3780, 3330};

// The font of the window and every control. Where the family is missing the platform's
// substitute is used; nothing depends on its metrics.
struct FontSpec {
  std::u16string_view family;
  double points;
  int weight;  // 400 = regular
};
inline constexpr FontSpec kFont{u"Trebuchet MS", 8.25, 400};

// The labels are transparent and draw their text in the system colour for highlighted
// text (COLOR_HIGHLIGHTTEXT, QPalette::HighlightedText): each backend asks its own system,
// so the text follows the user's colour scheme.

inline constexpr std::size_t kControlCount = 19;

// The layout table, in design order (not tab order). Both backends create their widgets
// from it and nothing else.
const std::array<Control, kControlCount>& Controls();
const Control& ControlById(ControlId id);

// Controls sorted by tab index: the order the Tab key visits them.
std::array<ControlId, kControlCount> TabOrder();

// Text(index), index 0..9.
ControlId SlotBox(int index);

// Twips to device pixels at a logical DPI (96 DPI: 15 twips a pixel), rounded to nearest.
int TwipsToPixels(int twips, double dpi);
int PixelsToTwips(int pixels, double dpi);
PixelRect ToPixels(const TwipRect& rect, double dpi);

// A filled box given by two corners in twips, as the gradient draws it. Each band owns
// its top and left edge, so neighbouring bands neither overlap nor leave a gap.
PixelRect BoxToPixels(int x1, int y1, int x2, int y2, double dpi);

}  // namespace romwright
