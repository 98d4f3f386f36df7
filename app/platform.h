#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/appearance.h"
#include "app/layout.h"
#include "gradient/grad.h"
#include "launch/patch_command.h"
#include "process/process.h"
#include "selection/dialog.h"
#include "selection/drop.h"

namespace romwright {

// What a window-system backend offers the portable core: the window and what happens on
// its event thread. Each backend (Qt, Win32) implements it once, in one object that owns
// all of its state; it creates the widgets from the layout table, fills boxes, shows
// dialogs and starts processes whose end it reports on that thread, and decides nothing
// else. Questions about files and the program go to System (app/system.h).
class Platform {
 public:
  virtual ~Platform() = default;

  // Text of any control from the layout table, and the window's caption.
  virtual std::u16string Text(ControlId id) const = 0;
  virtual void SetText(ControlId id, std::u16string_view text) = 0;
  virtual void SetCaption(std::u16string_view caption) = 0;
  // The hint shown while the pointer rests on a control; empty for none.
  virtual void SetToolTip(ControlId id, std::u16string_view text) = 0;

  // Closes the window and ends the program; no further handler runs.
  virtual void Close() = 0;

  // The window's outer size in twips, caption bar and border included.
  virtual std::int32_t OuterHeight() const = 0;
  virtual std::int32_t OuterWidth() const = 0;

  // Fills the box between two corners, in client twips, with a colour. Only called while
  // the core handles a repaint.
  virtual void FillBox(int x1, int y1, int x2, int y2, Colour colour) = 0;

  // Shows the modal open-file dialog with the dialog object's Filter, FilterIndex,
  // DialogTitle and FileName. Returns true and sets FileName when the user chose a
  // file; returns false, leaving the object as it was, when the user cancelled.
  virtual bool ShowOpen(CommonDialog& dialog) = 0;

  // Starts the command through the process library (no window, no shell), without
  // waiting. Returns the system's reason when it could not be started. Otherwise on_end
  // runs later on the window's event thread when the process ends, if the window still
  // exists then; closing the window neither stops the process nor makes it fail. What a
  // backend adds is only how the end reaches its event thread.
  virtual std::optional<process::NativeString> StartProcess(const process::Command& command,
                                                            process::EndHandler on_end) = 0;

  // Warns the user about a result without ending the program; like ShowError, it holds
  // up no patcher still running.
  virtual void ShowWarning(std::u16string_view message) = 0;

  // Tells the user about a failure without ending the program.
  virtual void ShowError(std::u16string_view message) = 0;

  // Whether the user has switched the system's high contrast on, and the current value of
  // a system colour. Both may change while the window is open.
  virtual bool HighContrast() const = 0;
  virtual Colour SystemColourValue(SystemColour colour) const = 0;
};

}  // namespace romwright
