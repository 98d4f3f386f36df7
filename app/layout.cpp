/*
 * Holds the fixed table of the window's nineteen controls, placed in twips, and the arithmetic
 * that backends use to put them on screen in pixels. The table's order is checked at compile time
 * against ControlId, so ControlById and SlotBox can index by the enum's value. TabOrder gets the
 * Tab sequence from a sorted copy of the table. Twips become pixels at 1440 per inch, and
 * rectangles are converted by their edges, so neighbouring controls round the same way.
 */
#include "app/layout.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace romwright {
namespace {

// The note under the buttons: one word-wrapped text with no line breaks; the blank runs
// push the copyright and contact lines onto lines of their own at the label's width.
constexpr std::u16string_view kNote =
    u"Note: Romwright includes a Dos automatic filename converter. So there is no need to "
    u"worry about if filenames are more than 8 characters long. Romwright will convert "
    u"those long filenames to Dos short filenames!"
    u"                            "  // 28 blanks
    u"Copyright (C) 2026 the Romwright developers."
    u"            "  // 12 blanks
    u"Bug reports and ideas: the Romwright issue tracker.";

// The entries stay in enum order because lookups index by ControlId value. The tab_index values
// 0..18 are all distinct, so TabOrder has exactly one order to find.
constexpr std::array<Control, kControlCount> kControls{{
    {ControlId::Label1,
     "Label1",
     ControlKind::Label,
     {0, 0, 2655, 255},
     0,
     u"Enter the path of the .ips Patch:",
     false},
    {ControlId::txtIPS, "txtIPS", ControlKind::TextBox, {240, 240, 2535, 345}, 1, u"", true},
    {ControlId::Command3,
     "Command3",
     ControlKind::Button,
     {2880, 240, 735, 255},
     6,
     u"Browse",
     false},
    {ControlId::Label2,
     "Label2",
     ControlKind::Label,
     {0, 600, 3255, 255},
     2,
     u"Enter the path of the SMC/NES Rom:",
     false},
    {ControlId::txtRom, "txtRom", ControlKind::TextBox, {240, 840, 2535, 345}, 3, u"", true},
    {ControlId::Command4,
     "Command4",
     ControlKind::Button,
     {2880, 840, 735, 255},
     7,
     u"Browse",
     false},
    {ControlId::Command1,
     "Command1",
     ControlKind::Button,
     {240, 1320, 975, 255},
     4,
     u"Patch",
     false},
    {ControlId::Command2,
     "Command2",
     ControlKind::Button,
     {1560, 1320, 975, 255},
     5,
     u"Exit",
     false},
    {ControlId::Label3, "Label3", ControlKind::Label, {0, 1680, 3735, 1815}, 8, kNote, false},
    // The component slots: ordinary boxes placed below the client area, never seen.
    {ControlId::Text0, "Text(0)", ControlKind::TextBox, {0, 3480, 3735, 360}, 9, u"", false},
    {ControlId::Text1, "Text(1)", ControlKind::TextBox, {0, 3600, 3735, 360}, 10, u"", false},
    {ControlId::Text2, "Text(2)", ControlKind::TextBox, {0, 3960, 3735, 360}, 11, u"", false},
    {ControlId::Text3, "Text(3)", ControlKind::TextBox, {0, 4320, 3735, 360}, 12, u"", false},
    {ControlId::Text4, "Text(4)", ControlKind::TextBox, {0, 4680, 3735, 360}, 13, u"", false},
    {ControlId::Text5, "Text(5)", ControlKind::TextBox, {0, 5040, 3735, 360}, 14, u"", false},
    {ControlId::Text6, "Text(6)", ControlKind::TextBox, {0, 5400, 3735, 360}, 15, u"", false},
    {ControlId::Text7, "Text(7)", ControlKind::TextBox, {0, 5760, 3735, 360}, 16, u"", false},
    {ControlId::Text8, "Text(8)", ControlKind::TextBox, {0, 6120, 3735, 360}, 17, u"", false},
    {ControlId::Text9, "Text(9)", ControlKind::TextBox, {0, 6480, 3735, 360}, 18, u"", false},
}};

// The table is indexed by ControlId; a reordering of either would hand the wrong
// rectangle to a control.
constexpr bool TableMatchesIds() {
  // Each entry's id must equal its position: kControls[4].id is txtRom, whose value is 4.
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    if (static_cast<std::size_t>(kControls[i].id) != i) return false;
  }
  return true;
}
// Evaluated by the compiler, so a table out of step with ControlId fails the build rather than
// misplacing a control at run time.
static_assert(TableMatchesIds());

}  // namespace

// A reference to the constexpr table itself, which lives as long as the program.
const std::array<Control, kControlCount>& Controls() { return kControls; }

// Indexes by the enum's value directly; TableMatchesIds guarantees that this lands on the id's own
// entry.
const Control& ControlById(ControlId id) { return kControls[static_cast<std::size_t>(id)]; }

// Sorts a copy, so the table keeps its design order. The result is Label1, txtIPS, Label2, txtRom,
// Command1, Command2, Command3, Command4, Label3, then Text0..Text9.
std::array<ControlId, kControlCount> TabOrder() {
  std::array<Control, kControlCount> sorted = kControls;
  std::sort(sorted.begin(), sorted.end(),
            [](const Control& a, const Control& b) { return a.tab_index < b.tab_index; });
  std::array<ControlId, kControlCount> order{};
  std::transform(sorted.begin(), sorted.end(), order.begin(),
                 [](const Control& c) { return c.id; });
  return order;
}

// Relies on Text0..Text9 being consecutive enumerators: index 3 gives Text0's value 9 plus 3,
// which is Text3. The assert only acts in builds without NDEBUG.
ControlId SlotBox(int index) {
  assert(index >= 0 && index < kSlotBoxCount);
  return static_cast<ControlId>(static_cast<int>(ControlId::Text0) + index);
}

// std::lround rounds halves away from zero. At 96 DPI, 2535 twips give 2535*96/1440 = 169 pixels.
int TwipsToPixels(int twips, double dpi) {
  return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// A round trip keeps only whole pixels: at 96 DPI, 7 twips become 0 pixels and then 0 twips.
int PixelsToTwips(int pixels, double dpi) {
  return static_cast<int>(std::lround(pixels * 1440.0 / dpi));
}

// Example at 96 DPI: a rectangle at left 7 and width 7 twips becomes x 0 and width 1, since its
// right edge of 14 twips rounds to 1; converting the width alone would give 0.
PixelRect ToPixels(const TwipRect& rect, double dpi) {
  // Convert both edges rather than the size, so neighbouring controls keep their spacing
  // without rounding drift.
  const int x = TwipsToPixels(rect.left, dpi);
  const int y = TwipsToPixels(rect.top, dpi);
  return {x, y, TwipsToPixels(rect.left + rect.width, dpi) - x,
          TwipsToPixels(rect.top + rect.height, dpi) - y};
}

// The corners may come in either order, and min and max sort them out. At 96 DPI the band
// (0,0)-(3900,60) gives x 0, y 0, width 260, height 4.
PixelRect BoxToPixels(int x1, int y1, int x2, int y2, double dpi) {
  const int left = TwipsToPixels(std::min(x1, x2), dpi);
  const int top = TwipsToPixels(std::min(y1, y2), dpi);
  const int right = TwipsToPixels(std::max(x1, x2), dpi);
  const int bottom = TwipsToPixels(std::max(y1, y2), dpi);
  return {left, top, right - left, bottom - top};
}

}  // namespace romwright
