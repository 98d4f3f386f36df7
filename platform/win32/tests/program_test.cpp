// The real Romwright.exe under test: started as its own process, its window found and
// driven through messages, its painting read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "gradient/grad.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/system.h"
#include "platform/win32/tests/support.h"
#include "platform/win32/wide.h"
#include "platform/win32/window.h"
#include "selection/shorten.h"
#include "test_support/patch_builder.h"
#include "test_support/rom_layouts.h"
#include "version/version.h"

namespace romwright::win32 {
namespace {

using namespace test;
using testing::ByteSwappedN64;
using testing::kSnesChecksums;
using testing::kSnesHeader;
using testing::SnesBank;
using testing::SnesChecksumPair;
using testing::WithCopierHeader;

// Control ids of the common open-file dialog.
constexpr int kFileTypeCombo = 0x470;  // cmb1
constexpr int kFileNameCombo = 0x47c;  // cmb13
constexpr int kFileNameEdit = 0x480;   // edt1

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

PixelRect RectIn(HWND parent, HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// The program's own check: what the test expects is what the program itself takes for
// the same file.
bool NamesSameFile(const std::wstring& a, const std::wstring& b) {
  return System().SameFile(Utf16(a), Utf16(b));
}

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  DWORD_PTR count = 0;
  SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::wstring item(length + 1, L'\0');
    SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()),
                        SMTO_ABORTIFHUNG, 2000, &length);
    item.resize(length);
    items.push_back(item);
  }
  return items;
}

// One IPS patch of the given records, each an offset and the bytes written there.
std::string IpsPatch(std::initializer_list<std::pair<std::uint32_t, std::string_view>> records) {
  testing::PatchBuilder patch;
  for (const auto& [offset, data] : records) patch.Record(offset, {data.begin(), data.end()});
  return patch.Eof().String();
}
std::string IpsPatch(std::uint32_t offset, std::string_view data) {
  return IpsPatch({{offset, data}});
}
class RomwrightWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window_ != nullptr && IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (program_) WaitFor([&] { return !program_->Running(); }, 3000);
  }

  // Starts Romwright.exe from directory and waits until its window has been shown.
  void Start(const std::wstring& directory = ProgramDirectory()) {
    program_ = std::make_unique<Program>(directory + L"\\Romwright.exe");
    ASSERT_TRUE(program_->started()) << Narrow(program_->error());
    ASSERT_TRUE(WaitFor(
        [&] {
          window_ = FindProcessWindow(program_->id(), kMainWindowClass, L"");
          return window_ != nullptr;
        },
        15000))
        << "no Romwright window";
  }

  HWND Child(ControlId id) const { return GetDlgItem(window_, ControlNumber(id)); }

  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info)) return nullptr;
    return info.hwndFocus;
  }

  // A modal window of Romwright's: the open-file dialog or a message box.
  HWND WaitForDialog(std::wstring_view title) {
    HWND dialog = nullptr;
    WaitFor(
        [&] {
          dialog = FindProcessWindow(program_->id(), L"#32770", title);
          return dialog != nullptr;
        },
        10000);
    return dialog;
  }

  void Click(ControlId id) { PostMessageW(Child(id), BM_CLICK, 0, 0); }

  static void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }

  static HWND FileNameField(HWND dialog) {
    HWND field = GetDlgItem(dialog, kFileNameCombo);
    return field != nullptr ? field : GetDlgItem(dialog, kFileNameEdit);
  }

  // Browse with the real dialog: opens it with button, checks its title, types path and
  // confirms. Returns what the box beside the button shows afterwards.
  std::wstring Browse(ControlId button, std::wstring_view title, const std::wstring& path,
                      ControlId box) {
    Click(button);
    HWND dialog = WaitForDialog(title);
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog " << Narrow(std::wstring(title));
      return {};
    }
    HWND field = FileNameField(dialog);
    EXPECT_NE(field, nullptr);
    SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    Press(dialog, IDOK);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); })) << "dialog stayed open";
    std::wstring shown;
    WaitFor([&] {
      shown = WindowText(Child(box));
      return !shown.empty();
    });
    return shown;
  }

  std::unique_ptr<Program> program_;
  HWND window_ = nullptr;
};

TEST_F(RomwrightWindow, LooksAsDesigned) {
  Start();
  const int dpi = ScreenDpi();
  EXPECT_EQ(WindowText(window_), Wide(kCaptionText));

  const LONG style = GetWindowLongW(window_, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // fixed single border: no resizing

  const PixelRect client_area = ToPixels(kClientArea, dpi);
  RECT client{};
  GetClientRect(window_, &client);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  EXPECT_EQ((PixelRect{origin.x, origin.y, client.right, client.bottom}), client_area);

  // The children in z-order are the controls in tab order: that is the order Tab visits.
  HWND child = GetWindow(window_, GW_CHILD);
  for (ControlId id : TabOrder()) {
    const Control& control = ControlById(id);
    SCOPED_TRACE(std::string(control.name));
    ASSERT_EQ(child, Child(id));
    EXPECT_EQ(RectIn(window_, child), ToPixels(control.rect, dpi));
    const LONG child_style = GetWindowLongW(child, GWL_STYLE);
    EXPECT_TRUE(child_style & WS_VISIBLE);
    EXPECT_FALSE(child_style & WS_DISABLED);
    const std::wstring cls = ClassOf(child);
    switch (control.kind) {
      case ControlKind::Label:
        EXPECT_EQ(_wcsicmp(cls.c_str(), L"Static"), 0);
        EXPECT_EQ(child_style & SS_TYPEMASK, SS_LEFT);  // word-wrapped, clipped
        EXPECT_FALSE(child_style & WS_TABSTOP);
        EXPECT_EQ(WindowText(child), Wide(control.text));
        break;
      case ControlKind::TextBox:
        EXPECT_EQ(_wcsicmp(cls.c_str(), L"Edit"), 0);
        EXPECT_TRUE(child_style & WS_TABSTOP);
        EXPECT_EQ((child_style & ES_READONLY) != 0, control.locked);
        EXPECT_EQ(WindowText(child), L"");
        break;
      case ControlKind::Button:
        EXPECT_EQ(_wcsicmp(cls.c_str(), L"Button"), 0);
        EXPECT_TRUE(child_style & WS_TABSTOP);
        EXPECT_EQ(child_style & BS_TYPEMASK, BS_PUSHBUTTON);  // never the default button
        EXPECT_EQ(WindowText(child), Wide(control.text));
        break;
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr) << "a control that is not in the layout table";
}

TEST_F(RomwrightWindow, TabVisitsTheControlsInOrderAndEnterOrEscPressNothing) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return Focus() == Child(ControlId::txtIPS); }))
      << "the focus is not in txtIPS at start";
  std::vector<ControlId> stops;
  for (ControlId id : TabOrder()) {
    if (ControlById(id).kind != ControlKind::Label) stops.push_back(id);
  }
  ASSERT_EQ(stops.front(), ControlId::txtIPS);
  // Round the whole cycle and back to txtIPS.
  for (std::size_t i = 1; i <= stops.size(); ++i) {
    const ControlId next = stops[i % stops.size()];
    SCOPED_TRACE(std::string(ControlById(next).name));
    PostMessageW(Focus(), WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(Focus(), WM_KEYUP, VK_TAB, 0xC0000001);
    ASSERT_TRUE(WaitFor([&] { return Focus() == Child(next); }, 2000));
    if (ControlById(next).kind == ControlKind::Button) {
      // The focus does not make a button the default one. The focus moves inside the
      // window's handling of the key, and the style is put back right after it, within the
      // same handling: seen from this process, in between, the button can be default for a
      // moment, so the test waits for that handling to end.
      EXPECT_TRUE(WaitFor(
          [&] { return (GetWindowLongW(Child(next), GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON; },
          2000));
    }
    if (next == ControlId::Command2 || next == ControlId::Command3) {
      // Enter or Esc on "Exit" or on "Browse" must neither end the program nor open the
      // dialog.
      for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        PostMessageW(Focus(), WM_KEYDOWN, key, 0);
        PostMessageW(Focus(), WM_CHAR, key == VK_RETURN ? L'\r' : 0x1b, 0);
        PostMessageW(Focus(), WM_KEYUP, key, 0xC0000001);
      }
      Sleep(500);
      ASSERT_TRUE(IsWindow(window_));
      ASSERT_TRUE(program_->Running());
      EXPECT_EQ(FindProcessWindow(program_->id(), L"#32770", L""), nullptr);
      EXPECT_EQ(Focus(), Child(next));
    }
  }
}

TEST_F(RomwrightWindow, PaintsTheBandsUnderTransparentLabels) {
  Start();
  const int dpi = ScreenDpi();
  RECT outer{};
  GetWindowRect(window_, &outer);
  const auto bands = GradientBands(PixelsToTwips(outer.bottom - outer.top, dpi),
                                   PixelsToTwips(outer.right - outer.left, dpi), 255, 0, 0, true);
  ASSERT_TRUE(bands);
  RECT client{};
  GetClientRect(window_, &client);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  // The colour each pixel row should have, from the band that covers it.
  auto expected_at = [&](int y) {
    COLORREF colour = CLR_INVALID;
    for (const GradientBand& band : *bands) {
      const PixelRect box = BoxToPixels(band.x1, band.y1, band.x2, band.y2, dpi);
      if (y >= box.y && y < box.y + box.height) {
        colour = RGB(band.colour.red, band.colour.green, band.colour.blue);
      }
    }
    return colour;
  };
  // Right of every control, only the bands show.
  const int column = client.right - 2;
  auto check_column = [&] {
    ScreenCopy shot(origin.x, origin.y, client.right, client.bottom);
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot.At(column, 0), RGB(255, 0, 0));  // the top band is pure red
    int wrong = 0;
    for (int y = 0; y < client.bottom; ++y) {
      if (shot.At(column, y) != expected_at(y) && ++wrong <= 5) {
        ADD_FAILURE() << "row " << y << ": colour " << std::hex << shot.At(column, y)
                      << ", band colour " << expected_at(y);
      }
    }
  };
  ASSERT_TRUE(WaitFor([&] {
    return ScreenCopy(origin.x, origin.y, client.right, client.bottom).At(column, 0) ==
           RGB(255, 0, 0);
  })) << "the window was never painted";
  check_column();

  // Inside Label3 the bands show around the text, and the text is the highlight colour.
  const PixelRect label = RectIn(window_, Child(ControlId::Label3));
  int band_pixels = 0, text_pixels = 0, face_pixels = 0;
  auto count_label = [&] {
    band_pixels = text_pixels = face_pixels = 0;
    ScreenCopy shot(origin.x, origin.y, client.right, client.bottom);
    for (int y = label.y; y < std::min<int>(label.y + label.height, client.bottom); ++y) {
      for (int x = label.x; x < label.x + label.width; ++x) {
        const COLORREF pixel = shot.At(x, y);
        band_pixels += pixel == expected_at(y);
        text_pixels += pixel == GetSysColor(COLOR_HIGHLIGHTTEXT);
        face_pixels += pixel == GetSysColor(COLOR_BTNFACE);
      }
    }
    return text_pixels > 100;
  };
  EXPECT_TRUE(WaitFor(count_label, 2000)) << "too little text in the highlight colour";
  EXPECT_GT(band_pixels, label.width * 10);
  EXPECT_EQ(face_pixels, 0) << "the label paints a background of its own";

  // Minimizing and restoring paints every band again.
  ShowWindow(window_, SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(window_) != 0; }));
  ShowWindow(window_, SW_RESTORE);
  ASSERT_TRUE(WaitFor([&] { return !IsIconic(window_); }));
  origin = POINT{0, 0};
  ClientToScreen(window_, &origin);
  ASSERT_TRUE(WaitFor([&] {
    return ScreenCopy(origin.x, origin.y, client.right, client.bottom).At(column, 0) ==
           RGB(255, 0, 0);
  }));
  Sleep(200);
  check_column();
}

TEST_F(RomwrightWindow, BrowseShowsTheChosenFileAndCancelKeepsTheBox) {
  TempDirectory directory(L"Long Directory Name");
  const std::wstring patch = directory.path() + L"\\My Patch File.ips";
  ASSERT_TRUE(WriteBytes(patch, IpsPatch(0, "A")));
  Start();

  Click(ControlId::Command3);
  HWND dialog = WaitForDialog(L"Select .ips file");
  ASSERT_NE(dialog, nullptr);
  HWND types = GetDlgItem(dialog, kFileTypeCombo);
  EXPECT_EQ(ComboItems(types), (std::vector<std::wstring>{L"IPS Files(*.ips)"}));
  Press(dialog, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
  Sleep(200);
  EXPECT_EQ(WindowText(Child(ControlId::txtIPS)), L"");

  const std::wstring shown =
      Browse(ControlId::Command3, L"Select .ips file", patch, ControlId::txtIPS);
  // The box names the chosen file: the shortened path where that names it, else the
  // system's own short form.
  EXPECT_TRUE(NamesSameFile(shown, patch)) << Narrow(shown);
  MemorySlots slots;
  const std::wstring shortened = Wide(ShortenPath(Utf16(patch), slots));
  if (NamesSameFile(shortened, patch)) {
    EXPECT_EQ(shown, shortened);
  } else {
    // The directory in the system's own short form; the file name stays as chosen.
    const std::size_t last = patch.rfind(L'\\');
    wchar_t own[32768] = {};
    ASSERT_NE(GetShortPathNameW(patch.substr(0, last).c_str(), own, 32768), 0u);
    EXPECT_EQ(shown, own + patch.substr(last)) << "expected the system's own short directory";
  }

  // The ROM dialog opens with its own filter, on the kept file name; cancel keeps both boxes.
  Click(ControlId::Command4);
  dialog = WaitForDialog(L"Select ROM file");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ComboItems(GetDlgItem(dialog, kFileTypeCombo)),
            (std::vector<std::wstring>{L"Nes Roms", L"Super Nintendo Roms"}));
  DWORD_PTR selected = 99;
  SendMessageTimeoutW(GetDlgItem(dialog, kFileTypeCombo), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG,
                      2000, &selected);
  EXPECT_EQ(selected, 0u);  // filter index 1
  EXPECT_NE(WindowText(FileNameField(dialog)).find(L"My Patch File.ips"), std::wstring::npos);
  Press(dialog, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
  Sleep(200);
  EXPECT_EQ(WindowText(Child(ControlId::txtRom)), L"");
  EXPECT_EQ(WindowText(Child(ControlId::txtIPS)), shown);
}

TEST_F(RomwrightWindow, ProgramFilesX86TakesTheSystemsOwnShortName) {
  // "Progra~1" names "Program Files", another folder: the box must not show it.
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(GetEnvironmentVariableW(L"ProgramFiles(x86)", folder, MAX_PATH), 0u);
  const std::wstring directory =
      std::wstring(folder) + L"\\Romwright Test " + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(MakeDirectories(directory));
  const std::wstring patch = directory + L"\\fix.ips";
  ASSERT_TRUE(WriteBytes(patch, IpsPatch(0, "A")));
  Start();
  const std::wstring shown =
      Browse(ControlId::Command3, L"Select .ips file", patch, ControlId::txtIPS);
  DeleteFileW(patch.c_str());
  RemoveDirectoryW(directory.c_str());
  EXPECT_EQ(shown.rfind(L"C:\\Progra~1\\", 0), std::wstring::npos) << Narrow(shown);
  wchar_t own[32768] = {};
  ASSERT_NE(GetShortPathNameW(folder, own, 32768), 0u);
  EXPECT_EQ(shown.rfind(own, 0), 0u) << Narrow(shown) << " does not start with " << Narrow(own);
}

// A successful patch shows nothing, also when Ips moved it to the layout its own checksum
// shows it was made for: the ROM without its copier header, the header kept.
TEST_F(RomwrightWindow, PatchRunsIpsOnTheChosenFiles) {
  struct Case {
    const char* name;
    std::string rom;
    std::string patch;
    std::string patched;
  };
  const std::string bank = SnesBank();
  std::string hacked = std::string(bank).replace(0x1000, 1, "\x11");
  const std::string pair = SnesChecksumPair(hacked);
  hacked.replace(kSnesChecksums, 4, pair);
  for (const Case& c :
       {Case{"plain", std::string(32, '\0'), IpsPatch(4, "ABC"),
             std::string(32, '\0').replace(4, 3, "ABC")},
        Case{"made for the ROM without its copier header", WithCopierHeader(bank),
             IpsPatch({{0x1000, "\x11"}, {kSnesChecksums, pair}}), WithCopierHeader(hacked)}}) {
    SCOPED_TRACE(c.name);
    TempDirectory directory(L"Rom Folder \u00e4");
    const std::wstring rom = directory.path() + L"\\Game Title.smc";
    const std::wstring patch = directory.path() + L"\\Fix it.ips";
    ASSERT_TRUE(WriteBytes(rom, c.rom));
    ASSERT_TRUE(WriteBytes(patch, c.patch));
    Start();
    Browse(ControlId::Command3, L"Select .ips file", patch, ControlId::txtIPS);
    Browse(ControlId::Command4, L"Select ROM file", rom, ControlId::txtRom);
    Click(ControlId::Command1);
    EXPECT_TRUE(WaitFor([&] { return ReadBytes(rom) == c.patched; }, 15000));
    Sleep(300);
    EXPECT_EQ(FindProcessWindow(program_->id(), L"#32770", L""), nullptr)
        << "a successful patch shows a message";
    TearDown();
  }
}

// A failure, and a warning on a run that exits 0, each reach the user in a message that
// names the ROM as the box shows it and holds the patcher's own lines. A patch that cannot
// tell which layout it is for is applied as it is, with a warning; one made for the other
// side of a copier header is refused.
TEST_F(RomwrightWindow, FailuresAndWarningsOfThePatcherAreShown) {
  struct Case {
    const char* name;
    std::string patch;
    std::string rom;
    std::string after;  // the ROM once the patcher is done
    std::wstring says;
    std::wstring names;  // what the message must name besides
  };
  const std::string xs(16, 'x');
  const std::string headered = WithCopierHeader(SnesBank());
  const std::string n64 = ByteSwappedN64();
  const std::wstring failed = L"\": the patch failed:\nIps: ";
  const std::wstring warned = L"\": the patcher finished with a warning:\nIps: warning: ";
  for (const Case& c :
       {Case{"failure", "NOT A PATCH", xs, xs, failed, L""},
        // Writes the bytes the ROM already holds: Ips warns and exits 0.
        Case{"warning", IpsPatch(0, "xxxx"), xs, xs, warned, L""},
        Case{"no sign, copier header", IpsPatch(0x1000 + 512, "ABC"), headered,
             std::string(headered).replace(0x1000 + 512, 3, "ABC"), warned, L"copier header"},
        // The title lies where a ROM without a copier header has it.
        Case{"title for a ROM without a copier header",
             IpsPatch(kSnesHeader, "ANOTHER TITLE        "), headered, headered, failed,
             L"copier header"},
        Case{"no sign, byte-swapped N64", IpsPatch(0x100, "ABC"), n64,
             std::string(n64).replace(0x100, 3, "ABC"), warned, L"byte-swapped (.v64)"}}) {
    SCOPED_TRACE(c.name);
    TempDirectory directory(L"outcome");
    const std::wstring rom = directory.path() + L"\\game.nes";
    const std::wstring patch = directory.path() + L"\\this.ips";
    ASSERT_TRUE(WriteBytes(rom, c.rom));
    ASSERT_TRUE(WriteBytes(patch, c.patch));
    Start();
    Browse(ControlId::Command3, L"Select .ips file", patch, ControlId::txtIPS);
    const std::wstring shown =
        Browse(ControlId::Command4, L"Select ROM file", rom, ControlId::txtRom);
    Click(ControlId::Command1);
    HWND message = WaitForDialog(L"Romwright");
    ASSERT_NE(message, nullptr);
    const std::wstring text = StaticTexts(message);
    EXPECT_NE(text.find(L"ROM \"" + shown + c.says), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(c.names), std::wstring::npos) << Narrow(text);
    Press(message, IDOK);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(message); }));
    EXPECT_TRUE(program_->Running());
    EXPECT_TRUE(ReadBytes(rom) == c.after);
    TearDown();
  }
}

// Empty boxes still start Ips, with two empty arguments; the window shows its refusal.
TEST_F(RomwrightWindow, EmptyBoxesShowThePatchersRefusal) {
  Start();
  Click(ControlId::Command1);
  HWND message = WaitForDialog(L"Romwright");
  ASSERT_NE(message, nullptr);
  const std::wstring text = StaticTexts(message);
  EXPECT_NE(text.find(L"No ROM chosen: the patch failed:\nIps: "), std::wstring::npos)
      << Narrow(text);
  Press(message, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(message); }));
  EXPECT_TRUE(program_->Running());
}

TEST_F(RomwrightWindow, MissingIpsIsReportedAndTheWindowStays) {
  TempDirectory directory(L"no patcher here");
  ASSERT_TRUE(
      CopyTo(ProgramDirectory() + L"\\Romwright.exe", directory.path() + L"\\Romwright.exe"));
  Start(directory.path());
  Click(ControlId::Command1);
  HWND message = WaitForDialog(L"Romwright");
  ASSERT_NE(message, nullptr);
  const std::wstring text = StaticTexts(message);
  EXPECT_NE(text.find(directory.path() + L"\\Ips.exe"), std::wstring::npos) << Narrow(text);
  Press(message, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(message); }));
  Sleep(200);
  EXPECT_TRUE(program_->Running());
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(RomwrightWindow, ExitRightAfterPatchLetsThePatchFinish) {
  // A ROM large enough that the patcher is likely still at work when the window is gone;
  // whether or not it is, the ROM must end up fully patched.
  TempDirectory directory(L"closing");
  const std::wstring rom = directory.path() + L"\\big.smc";
  const std::wstring patch = directory.path() + L"\\end.ips";
  const std::string original(8 << 20, '\x11');
  ASSERT_TRUE(WriteBytes(rom, original));
  ASSERT_TRUE(WriteBytes(patch, IpsPatch((8 << 20) - 3, "XYZ")));
  Start();
  Browse(ControlId::Command3, L"Select .ips file", patch, ControlId::txtIPS);
  Browse(ControlId::Command4, L"Select ROM file", rom, ControlId::txtRom);
  Click(ControlId::Command1);
  Click(ControlId::Command2);
  ASSERT_TRUE(WaitFor([&] { return !program_->Running(); }));
  std::string patched = original;
  patched.replace((8 << 20) - 3, 3, "XYZ");
  EXPECT_TRUE(WaitFor([&] { return ReadBytes(rom) == patched; }, 20000));
}

TEST_F(RomwrightWindow, ExitEndsTheProgram) {
  Start();
  Click(ControlId::Command2);
  EXPECT_TRUE(WaitFor([&] { return !program_->Running(); }));
}

}  // namespace
}  // namespace romwright::win32
