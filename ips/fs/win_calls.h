#pragma once

// The system calls through which the Windows file-system code (fs_win32.cpp) puts a result or
// a backup in place and takes one away again. They are the system's own unless a test program
// puts others in their place before the run, to see what a run leaves when each one fails
// (docs/commit.md): Windows has no way to slip failing calls under a program from outside,
// as a library preloaded on Linux does.
#include <windows.h>

namespace patcher::fs {

struct SystemCalls {
  decltype(&MoveFileExW) move_file = &MoveFileExW;
  decltype(&CreateHardLinkW) create_hard_link = &CreateHardLinkW;
  decltype(&CopyFileW) copy_file = &CopyFileW;
  decltype(&DeleteFileW) delete_file = &DeleteFileW;
};

SystemCalls& Calls();

}  // namespace patcher::fs
