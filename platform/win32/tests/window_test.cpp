// The backend object in this process: what another process cannot see of its window (the
// font objects, WM_PRINTCLIENT into a memory DC, a DPI change with its rectangle, the
// controls' messages), and the system's answers about files beside it.
#include "platform/win32/window.h"

#include <commctrl.h>  // after windows.h, which window.h includes
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "gradient/grad.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/system.h"
#include "platform/win32/tests/support.h"
#include "platform/win32/wide.h"

namespace romwright::win32 {
namespace {

// A real HDROP as the shell hands it over: a DROPFILES block in global memory followed by
// the wide paths, each ending in a null, and one more null. The window frees it.
HDROP MakeDrop(const std::vector<std::wstring>& paths, POINT at) {
  std::wstring list;
  for (const std::wstring& path : paths) {
    list += path;
    list += L'\0';
  }
  list += L'\0';
  const std::size_t bytes = list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  if (memory == nullptr) return nullptr;
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->pt = at;
  header->fNC = FALSE;
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), bytes);
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

BOOL CALLBACK FindToolTips(HWND window, LPARAM found) {
  if (test::ClassOf(window) == TOOLTIPS_CLASSW) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// The tooltip text the window set for one of its controls; empty for none.
std::wstring ToolTipOf(HWND window, HWND control) {
  HWND tooltips = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindToolTips, reinterpret_cast<LPARAM>(&tooltips));
  if (tooltips == nullptr) return {};
  std::vector<wchar_t> text(40000, L'\0');
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(tooltips, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
  return text.data();
}

// Answers the next message box of this process from another thread, as a user would,
// while the window's own thread waits inside it; keeps the box's text.
class MessageBoxAnswer {
 public:
  MessageBoxAnswer()
      : thread_([this] {
          HWND box = nullptr;
          test::WaitFor([&] {
            box = test::FindProcessWindow(GetCurrentProcessId(), L"#32770", L"Romwright");
            return box != nullptr;
          });
          if (box == nullptr) return;
          text_ = test::StaticTexts(box);
          PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        }) {}
  // The text of the box, once it has been answered; empty when none came.
  std::wstring Text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  ~MessageBoxAnswer() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::wstring text_;
  std::thread thread_;
};

class InProcessWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test's window, destroyed, posted WM_QUIT to this thread, and no message
    // loop took it: a message box would read it and close at once.
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    const auto failure = backend_.Create(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE);
    ASSERT_FALSE(failure) << std::string(failure->begin(), failure->end());
    window_ = test::FindProcessWindow(GetCurrentProcessId(), kMainWindowClass, L"");
    ASSERT_NE(window_, nullptr);
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }

  Window backend_;
  HWND window_ = nullptr;
  int dpi_ = 96;
};

TEST_F(InProcessWindow, EveryControlCarriesTheDesignedFont) {
  for (const romwright::Control& control : Controls()) {
    SCOPED_TRACE(std::string(control.name));
    HWND child = GetDlgItem(window_, ControlNumber(control.id));
    auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logical{};
    ASSERT_EQ(GetObjectW(font, sizeof logical, &logical), static_cast<int>(sizeof logical));
    EXPECT_STREQ(logical.lfFaceName, L"Trebuchet MS");
    EXPECT_EQ(logical.lfHeight, -std::lround(8.25 * dpi_ / 72.0));  // 8.25 pt
    EXPECT_EQ(logical.lfWeight, 400);
    EXPECT_FALSE(logical.lfItalic || logical.lfUnderline || logical.lfStrikeOut);
    EXPECT_EQ(logical.lfCharSet, 0);
  }
}

TEST_F(InProcessWindow, ControlsAreThemedCommonControls6) {
  // Only the buttons of Common Controls 6 know their ideal size.
  SIZE ideal{};
  EXPECT_TRUE(SendMessageW(GetDlgItem(window_, ControlNumber(ControlId::Command1)),
                           BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
  EXPECT_GT(ideal.cx, 0);
}

TEST_F(InProcessWindow, PrintClientPaintsTheBands) {
  RECT client{};
  GetClientRect(window_, &client);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(window_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);

  RECT outer{};
  GetWindowRect(window_, &outer);
  const auto bands = GradientBands(PixelsToTwips(outer.bottom - outer.top, dpi_),
                                   PixelsToTwips(outer.right - outer.left, dpi_), 255, 0, 0, true);
  ASSERT_TRUE(bands);
  int checked = 0;
  for (const GradientBand& band : *bands) {
    const PixelRect box = BoxToPixels(band.x1, band.y1, band.x2, band.y2, dpi_);
    if (box.height <= 0 || box.y >= client.bottom) continue;
    // Every pixel of the box's first and last row inside the client area, controls
    // included: the print paints under all of them.
    for (int y : {box.y, std::min<int>(box.y + box.height, client.bottom) - 1}) {
      for (int x = 0; x < client.right; x += 7) {
        ASSERT_EQ(GetPixel(memory, x, y), RGB(band.colour.red, band.colour.green, band.colour.blue))
            << x << "," << y;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 10);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

PixelRect RectIn(HWND parent, HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

int FontHeight(HWND control) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW logical{};
  if (font == nullptr || GetObjectW(font, sizeof logical, &logical) == 0) return 0;
  return logical.lfHeight;
}

TEST_F(InProcessWindow, MovedToAnotherDpiLaysOutFromTheTwipsTable) {
  // Back to the screen's DPI last, so that a second run starts as the first.
  for (const int dpi : {144, 192, 96, dpi_}) {
    SCOPED_TRACE("DPI " + std::to_string(dpi));
    // The system suggests a window of the designed client size at the new DPI.
    const PixelRect client = ToPixels(kClientArea, dpi);
    RECT suggested{client.x, client.y, client.x + client.width, client.y + client.height};
    ASSERT_TRUE(AdjustWindowRectEx(&suggested, GetWindowLongW(window_, GWL_STYLE), FALSE,
                                   GetWindowLongW(window_, GWL_EXSTYLE)));
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));

    RECT outer{};
    GetWindowRect(window_, &outer);
    EXPECT_TRUE(EqualRect(&outer, &suggested)) << "the suggested rectangle was not taken";
    RECT inside{};
    GetClientRect(window_, &inside);
    EXPECT_EQ(inside.right, client.width);
    EXPECT_EQ(inside.bottom, client.height);
    for (const romwright::Control& control : Controls()) {
      SCOPED_TRACE(std::string(control.name));
      HWND child = GetDlgItem(window_, ControlNumber(control.id));
      EXPECT_EQ(RectIn(window_, child), ToPixels(control.rect, dpi));
      EXPECT_EQ(FontHeight(child), -std::lround(8.25 * dpi / 72.0));  // still 8.25 pt
    }

    // The bands follow: the outer size in twips is the same, so band k starts where the
    // table puts it at this DPI, and the top band is pure red.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.width, client.height);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    SendMessageW(window_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    const auto bands = GradientBands(PixelsToTwips(outer.bottom - outer.top, dpi),
                                     PixelsToTwips(outer.right - outer.left, dpi), 255, 0, 0, true);
    ASSERT_TRUE(bands);
    for (std::size_t k : {0, 10, 20}) {
      const GradientBand& band = (*bands)[k];
      const PixelRect box = BoxToPixels(band.x1, band.y1, band.x2, band.y2, dpi);
      EXPECT_EQ(GetPixel(memory, client.width - 1, box.y),
                RGB(band.colour.red, band.colour.green, band.colour.blue))
          << "band " << k;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
}

TEST(Win32System, AnswersAboutFilesAsTheSystemDoes) {
  const System system;
  test::TempDirectory directory(L"Identity Test \u00e4");
  const std::wstring first = directory.path() + L"\\first file.ips";
  const std::wstring second = directory.path() + L"\\second.ips";
  ASSERT_TRUE(test::WriteBytes(first, "1"));
  ASSERT_TRUE(test::WriteBytes(second, "2"));
  const std::u16string a = Utf16(first), b = Utf16(second);

  EXPECT_TRUE(system.SameFile(a, a));
  EXPECT_FALSE(system.SameFile(a, b));
  EXPECT_FALSE(system.SameFile(a, a + u".missing"));
  EXPECT_FALSE(system.SameFile(a + u".missing", a + u".missing"));
  // The same file reached another way: through "..", and in another case.
  EXPECT_TRUE(
      system.SameFile(a, Utf16(directory.path() + L"\\..\\Identity Test \u00e4\\FIRST FILE.IPS")));

  const auto own = system.SystemShortPath(a);
  ASSERT_TRUE(own);
  EXPECT_TRUE(system.SameFile(*own, a));
  EXPECT_FALSE(system.SystemShortPath(a + u".missing"));

  EXPECT_EQ(system.ProgramDirectory(), Utf16(test::ProgramDirectory() + L"\\win32-tests"));
  EXPECT_EQ(system.Style(), PathStyle::Windows);
}

TEST_F(InProcessWindow, DroppedFilesGoToTheirBoxesShowingTheirEnd) {
  EXPECT_TRUE(GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  test::TempDirectory directory(L"Dropped Files");
  const std::wstring rom =
      directory.path() +
      L"\\Super Adventure of the Long Title, Special Edition (Europe) (Rev 1).sfc";
  const std::wstring patch = directory.path() + L"\\Fix.IPS";
  ASSERT_TRUE(test::WriteBytes(rom, "r"));
  ASSERT_TRUE(test::WriteBytes(patch, "p"));

  // Dropped onto the patch box: the window takes it for the box all the same.
  const RECT box = [&] {
    RECT r{};
    GetWindowRect(GetDlgItem(window_, ControlNumber(ControlId::txtIPS)), &r);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }();
  HDROP drop = MakeDrop({rom, patch}, POINT{box.left + 5, box.top + 5});
  ASSERT_NE(drop, nullptr);
  SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);

  const std::u16string shown_rom = backend_.Text(ControlId::txtRom);
  EXPECT_TRUE(System().SameFile(shown_rom, Utf16(rom)))
      << std::string(shown_rom.begin(), shown_rom.end());
  EXPECT_TRUE(System().SameFile(backend_.Text(ControlId::txtIPS), Utf16(patch)));
  HWND rom_box = GetDlgItem(window_, ControlNumber(ControlId::txtRom));
  EXPECT_EQ(ToolTipOf(window_, rom_box), rom);
  EXPECT_EQ(ToolTipOf(window_, GetDlgItem(window_, ControlNumber(ControlId::txtIPS))), patch);

  // The long ROM path shows its end: the last character lies inside the box, the first
  // has scrolled out to the left.
  RECT client{};
  GetClientRect(rom_box, &client);
  const LRESULT last = SendMessageW(rom_box, EM_POSFROMCHAR, shown_rom.size() - 1, 0);
  const LRESULT first = SendMessageW(rom_box, EM_POSFROMCHAR, 0, 0);
  ASSERT_NE(last, -1);
  const int last_x = static_cast<short>(LOWORD(last));
  EXPECT_GE(last_x, 0);
  EXPECT_LT(last_x, client.right);
  EXPECT_TRUE(first == -1 || static_cast<short>(LOWORD(first)) < 0) << first;
}

TEST_F(InProcessWindow, RefusedDropsSayWhyAndChangeNothing) {
  test::TempDirectory directory(L"Refused Drops");
  const std::wstring rom = directory.path() + L"\\game.nes";
  const std::wstring patch = directory.path() + L"\\fix.ips";
  const std::wstring folder = directory.path() + L"\\Patches.ips";
  ASSERT_TRUE(test::WriteBytes(rom, "r"));
  ASSERT_TRUE(test::WriteBytes(patch, "p"));
  ASSERT_TRUE(test::MakeDirectories(folder));
  SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({rom}, POINT{5, 5})), 0);
  const std::u16string rom_shown = backend_.Text(ControlId::txtRom);
  ASSERT_FALSE(rom_shown.empty());

  struct Case {
    std::vector<std::wstring> paths;
    std::wstring reason;
  };
  for (const Case& c : {Case{{patch, folder}, L"is a folder"},
                        Case{{patch, patch}, L"Both dropped files are patch files"},
                        Case{{rom, patch, rom}, L"3 items were dropped"}}) {
    SCOPED_TRACE(test::WindowText(window_));
    MessageBoxAnswer answer;
    SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(c.paths, POINT{5, 5})),
                 0);
    const std::wstring text = answer.Text();
    EXPECT_NE(text.find(c.reason), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_EQ(backend_.Text(ControlId::txtRom), rom_shown);
    EXPECT_EQ(backend_.Text(ControlId::txtIPS), u"");
    EXPECT_EQ(ToolTipOf(window_, GetDlgItem(window_, ControlNumber(ControlId::txtIPS))), L"");
  }
}

}  // namespace
}  // namespace romwright::win32
