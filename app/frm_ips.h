#pragma once

#include "app/platform.h"
#include "app/system.h"
#include "selection/dialog.h"
#include "selection/shorten.h"

namespace romwright {

// The main window's behaviour, independent of the window system. A backend creates its
// widgets from the layout table, calls Form_Load before first showing the window, and
// forwards each event to the handler named after the control and the event.
class FrmIPS {
 public:
  FrmIPS(Platform& platform, const System& system);

  void Form_Load();       // sets the caption
  void Form_Paint();      // paints the background bands
  void Command1_Click();  // "Patch"
  void Command2_Click();  // "Exit"
  void Command3_Click();  // "Browse" for the patch file
  void Command4_Click();  // "Browse" for the ROM file
  // Files dropped onto the window: a second way to choose them, box by file name.
  void Form_OLEDragDrop(const std::vector<DroppedFile>& files);

  // The colour the transparent labels draw their text in, as the appearance asks.
  Colour LabelColour() const;

  // The dialog object both Browse actions share.
  const CommonDialog& CMDialog1() const { return dialog_; }

 private:
  // The first ten slots are the hidden Text(0..9) boxes, so typing in one of them
  // changes that slot; deeper paths keep their extra elements in memory.
  class WindowSlots final : public ComponentSlots {
   public:
    explicit WindowSlots(Platform& platform) : platform_(platform) {}
    void Set(std::size_t index, std::u16string text) override;
    std::u16string Get(std::size_t index) const override;

   private:
    Platform& platform_;
    MemorySlots overflow_;
  };

  Platform& platform_;
  const System& system_;
  CommonDialog dialog_;
  WindowSlots slots_;
};

// The Browse sequence shared by both buttons: sets the dialog's filter, filter index 1 and
// title, shows it, and puts the chosen path, shortened where the short form names the
// same file, into target_box. A cancelled dialog leaves the box as it was.
void BrowseFor(Platform& platform, const System& system, CommonDialog& dialog,
               ComponentSlots& slots, std::u16string_view filter, std::u16string_view title,
               ControlId target_box);

// Puts a chosen file into target_box as Browse does: the box shows ShownPath, its tooltip
// the path as chosen, and the dialog object keeps the name for its next use.
void ShowChosen(Platform& platform, const System& system, CommonDialog& dialog,
                ComponentSlots& slots, std::u16string_view chosen, ControlId target_box);

// What the box shows for a chosen path: the short form when it names the same file as the
// chosen one, else the chosen path with its directory in the system's own short form where
// there is one, else the path as chosen. A "~1" name that names another file, or none,
// would make the patcher patch the wrong file.
std::u16string ShownPath(const System& system, std::u16string_view chosen, ComponentSlots& slots);

}  // namespace romwright
