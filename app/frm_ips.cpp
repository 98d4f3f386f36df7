#include "app/frm_ips.h"

#include "version/version.h"

namespace romwright {
namespace {

// Lets the band painter draw on the window through the platform.
class WindowTarget final : public GradientTarget {
 public:
  explicit WindowTarget(Platform& platform) : platform_(platform) {}
  std::int32_t Height() const override { return platform_.OuterHeight(); }
  std::int32_t Width() const override { return platform_.OuterWidth(); }
  void Line(int x1, int y1, int x2, int y2, Colour colour) override {
    platform_.FillBox(x1, y1, x2, y2, colour);
  }

 private:
  Platform& platform_;
};

}  // namespace

void FrmIPS::WindowSlots::Set(std::size_t index, std::u16string text) {
  if (index < kSlotBoxCount) {
    platform_.SetText(SlotBox(static_cast<int>(index)), text);
  } else {
    overflow_.Set(index, std::move(text));
  }
}

std::u16string FrmIPS::WindowSlots::Get(std::size_t index) const {
  return index < kSlotBoxCount ? platform_.Text(SlotBox(static_cast<int>(index)))
                               : overflow_.Get(index);
}

FrmIPS::FrmIPS(Platform& platform, const System& system)
    : platform_(platform), system_(system), slots_(platform) {}

// The caption is composed once, by CMake, from the project's version: the scripts and the
// tests read the same text.
void FrmIPS::Form_Load() { platform_.SetCaption(kCaptionText); }

void FrmIPS::Form_Paint() {
  const Appearance look = WindowAppearance(platform_.HighContrast());
  if (!look.bands) {
    // The outer size covers the client area with room to spare, as the bands do.
    platform_.FillBox(0, 0, platform_.OuterWidth(), platform_.OuterHeight(),
                      platform_.SystemColourValue(look.background));
    return;
  }
  WindowTarget target(platform_);
  // Out of range only for an outer size far beyond this fixed window; the system's own
  // background then stays, which is better than bands at wrapped-round places.
  (void)FillGradient(target, 255, 0, 0, true);
}

void FrmIPS::Command1_Click() {
  const std::u16string rom = platform_.Text(ControlId::txtRom);
  const process::Command command = PatchCommandLine(system_.Style(), system_.ProgramDirectory(),
                                                    rom, platform_.Text(ControlId::txtIPS));
  Platform& platform = platform_;
  const auto error = platform_.StartProcess(command, [&platform, rom](const process::Outcome& end) {
    const auto message = PatcherOutcome(rom, end);
    if (!message) return;
    switch (message->kind) {
      case MessageKind::Failure:
        platform.ShowError(message->text);
        break;
      case MessageKind::Warning:
        platform.ShowWarning(message->text);
        break;
    }
  });
  if (error) {
    platform_.ShowError(StartFailureMessage(rom, process::FromNative(command.program),
                                            process::FromNative(*error)));
  }
}

Colour FrmIPS::LabelColour() const {
  return platform_.SystemColourValue(WindowAppearance(platform_.HighContrast()).label_text);
}

void FrmIPS::Command2_Click() { platform_.Close(); }

void FrmIPS::Command3_Click() {
  BrowseFor(platform_, system_, dialog_, slots_, kPatchFilter, kPatchTitle, ControlId::txtIPS);
}

void FrmIPS::Command4_Click() {
  BrowseFor(platform_, system_, dialog_, slots_, kRomFilter, kRomTitle, ControlId::txtRom);
}

void FrmIPS::Form_OLEDragDrop(const std::vector<DroppedFile>& files) {
  const DropRouting routing = RouteDrop(files);
  if (!routing.refusal.empty()) {
    platform_.ShowError(routing.refusal);
    return;
  }
  for (const auto& [box, path] : routing.files) {
    const ControlId target = box == DropBox::Patch ? ControlId::txtIPS : ControlId::txtRom;
    ShowChosen(platform_, system_, dialog_, slots_, path, target);
  }
}

void BrowseFor(Platform& platform, const System& system, CommonDialog& dialog,
               ComponentSlots& slots, std::u16string_view filter, std::u16string_view title,
               ControlId target_box) {
  dialog.Filter = filter;
  dialog.FilterIndex = 1;
  dialog.DialogTitle = title;
  // The file name is deliberately kept from the last use, so the dialog opens where the
  // user last was. A cancelled dialog must not put that old name, possibly the other
  // button's file, into this box.
  if (!platform.ShowOpen(dialog)) return;
  ShowChosen(platform, system, dialog, slots, std::u16string(dialog.FileName), target_box);
}

void ShowChosen(Platform& platform, const System& system, CommonDialog& dialog,
                ComponentSlots& slots, std::u16string_view chosen, ControlId target_box) {
  dialog.FileName = chosen;
  platform.SetText(target_box, ShownPath(system, chosen, slots));
  platform.SetToolTip(target_box, chosen);
}

std::u16string ShownPath(const System& system, std::u16string_view chosen, ComponentSlots& slots) {
  const std::u16string shortened = ShortenPath(chosen, slots);
  if (shortened == chosen) return shortened;
  // A "~1" server or share name does not exist, and asking the network for it blocks the
  // window for many seconds: such a path is never probed, only given up.
  if (NetworkRoot(shortened) == NetworkRoot(chosen) && system.SameFile(shortened, chosen)) {
    return shortened;
  }
  // Only directories are shortened, so the file name stays as the user knows it. The
  // paths differ, so chosen holds a "\" with a directory before it.
  const std::size_t last = chosen.rfind(u'\\');
  if (auto own = system.SystemShortPath(chosen.substr(0, last))) {
    return *own + std::u16string(chosen.substr(last));
  }
  return std::u16string(chosen);
}

}  // namespace romwright
