#pragma once

// For the two implementations of fs.h only: a temporary file they made and could not remove,
// kept for TakeLeftBehind to hand to the run.
#include <string>

#include "ips/fs/fs.h"

namespace patcher::fs {

void NoteLeftBehind(const std::string& path, const Error& error);

}  // namespace patcher::fs
