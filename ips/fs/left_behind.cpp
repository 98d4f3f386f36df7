// The temporary files this process could not remove: portable, shared by both
// implementations.
#include "left_behind.h"

#include <utility>
#include <vector>

namespace patcher::fs {
namespace {

std::vector<LeftBehind>& List() {
  static std::vector<LeftBehind> list;
  return list;
}

}  // namespace

void NoteLeftBehind(const std::string& path, const Error& error) {
  List().push_back({path, error.text});
}

std::vector<LeftBehind> TakeLeftBehind() { return std::exchange(List(), {}); }

}  // namespace patcher::fs
