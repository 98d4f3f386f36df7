#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/platform.h"
#include "app/system.h"

namespace romwright::testing {

// An in-memory window and system for testing the core's decisions. The real backends
// have tests of their own against the real window and operating systems.
class FakePlatform : public Platform {
 public:
  std::map<ControlId, std::u16string> texts;
  std::u16string caption;
  std::map<ControlId, std::u16string> tooltips;
  bool closed = false;
  // Default outer size in twips, read by Form_Paint; tests may overwrite it before painting.
  std::int32_t outer_height = 3780;
  std::int32_t outer_width = 3900;
  // Each FillBox call, with its corners as given, in call order.
  std::vector<GradientBand> filled;
  // What the next ShowOpen calls answer: a file name, or nullopt for Cancel.
  std::vector<std::optional<std::u16string>> dialog_answers;
  // Copies of the dialog taken before the answer is applied, so tests see the filter, the title
  // and the kept FileName it opened with.
  std::vector<CommonDialog> dialogs_shown;
  // When set, StartProcess returns this and records neither the command nor a handler.
  std::optional<process::NativeString> start_error;
  std::vector<process::Command> started;
  // Holds only the latest handler; a test copies it before the next press to end an earlier run
  // later.
  process::EndHandler on_end;
  std::vector<std::u16string> warnings;
  std::vector<std::u16string> errors;
  bool high_contrast = false;
  // SystemColourValue reads these with at(), so a colour missing from the map throws
  // std::out_of_range.
  std::map<SystemColour, Colour> system_colours = {{SystemColour::HighlightedText, {255, 255, 255}},
                                                   {SystemColour::Window, {0, 0, 0}},
                                                   {SystemColour::WindowText, {255, 255, 0}}};

  // A control that was never set reads as empty, like a fresh box.
  std::u16string Text(ControlId id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::u16string() : it->second;
  }
  void SetText(ControlId id, std::u16string_view text) override { texts[id] = text; }
  void SetCaption(std::u16string_view text) override { caption = text; }
  void SetToolTip(ControlId id, std::u16string_view text) override { tooltips[id] = text; }
  void Close() override { closed = true; }
  std::int32_t OuterHeight() const override { return outer_height; }
  std::int32_t OuterWidth() const override { return outer_width; }
  void FillBox(int x1, int y1, int x2, int y2, Colour colour) override {
    filled.push_back({x1, y1, x2, y2, colour});
  }
  bool ShowOpen(CommonDialog& dialog) override {
    dialogs_shown.push_back(dialog);
    // at() throws when a test shows the dialog more often than it supplied answers.
    auto answer = dialog_answers.at(dialogs_shown.size() - 1);
    if (!answer) return false;
    dialog.FileName = *answer;
    return true;
  }
  std::optional<process::NativeString> StartProcess(const process::Command& command,
                                                    process::EndHandler end) override {
    // A failed start leaves on_end holding the previous press's handler.
    if (start_error) return start_error;
    started.push_back(command);
    on_end = std::move(end);
    return std::nullopt;
  }
  void ShowWarning(std::u16string_view message) override { warnings.emplace_back(message); }
  void ShowError(std::u16string_view message) override { errors.emplace_back(message); }
  bool HighContrast() const override { return high_contrast; }
  Colour SystemColourValue(SystemColour colour) const override { return system_colours.at(colour); }
};

class FakeSystem : public System {
 public:
  PathStyle style = PathStyle::Windows;
  // Pairs of paths that name the same file, and the system's own short forms.
  std::set<std::pair<std::u16string, std::u16string>> same_files;
  std::map<std::u16string, std::u16string> system_short;
  // Start of the patcher's path; the form tests expect C:\Tools\Ips.exe from it.
  std::u16string program_directory = u"C:\\Tools";
  // Every pair SameFile was asked about: the network is asked only about real names.
  mutable std::vector<std::pair<std::u16string, std::u16string>> same_file_questions;

  PathStyle Style() const override { return style; }
  // Identical strings always count as the same file; otherwise the pair is looked up in either
  // order. Every call is logged first, identical pairs included.
  bool SameFile(std::u16string_view a, std::u16string_view b) const override {
    const std::u16string x(a), y(b);
    same_file_questions.emplace_back(x, y);
    return x == y || same_files.count({x, y}) || same_files.count({y, x});
  }
  // Only paths entered in system_short have a short form, matched as whole strings, with case and
  // separators counting.
  std::optional<std::u16string> SystemShortPath(std::u16string_view path) const override {
    auto it = system_short.find(std::u16string(path));
    if (it == system_short.end()) return std::nullopt;
    return it->second;
  }
  std::u16string ProgramDirectory() const override { return program_directory; }
};

}  // namespace romwright::testing
