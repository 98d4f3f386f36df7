#pragma once

// What the Windows file-system code (fs_win32.cpp) offers beyond fs.h, to the program's
// entry and the tests.
#include <string>

namespace patcher::fs {

// The path the wide API calls are given for `path` (UTF-8): as it stands while its full path
// fits in MAX_PATH, else that full path with the "\\?\" prefix that lifts the limit where the
// system's long-path setting is off. The full path decides: a short relative path from a
// deep current directory is long too.
std::wstring WinPath(const std::string& path);

}  // namespace patcher::fs
