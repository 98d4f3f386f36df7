#include "selection/shorten.h"

namespace romwright {
namespace {

constexpr char16_t kSeparator = u'\\';
constexpr std::size_t kLongestKept = 8;
constexpr std::size_t kPrefix = 6;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

void MemorySlots::Set(std::size_t index, std::u16string text) {
  if (index >= slots_.size()) slots_.resize(index + 1);
  slots_[index] = std::move(text);
}

std::u16string MemorySlots::Get(std::size_t index) const {
  return index < slots_.size() ? slots_[index] : std::u16string();
}

std::u16string ShortName(std::u16string_view element) {
  if (element.size() <= kLongestKept) return std::u16string(element);
  // Cutting between the halves of a surrogate pair would leave a lone half, which no
  // file system name may hold.
  std::size_t keep = kPrefix;
  if (IsHighSurrogate(element[keep - 1])) --keep;
  return std::u16string(element.substr(0, keep)) + u"~1";
}

std::u16string ShortenPath(std::u16string_view path, ComponentSlots& slots) {
  // Split: every "\" ends one element; what follows the last one is the file name.
  std::size_t count = 0;
  std::u16string_view rest = path;
  for (std::size_t p = rest.find(kSeparator); p != std::u16string_view::npos;
       p = rest.find(kSeparator)) {
    slots.Set(count++, std::u16string(rest.substr(0, p)));
    rest = rest.substr(p + 1);
  }
  if (count == 0) return std::u16string(path);

  // Shorten every element after the first (normally the drive), then rebuild.
  for (std::size_t i = 1; i < count; ++i) slots.Set(i, ShortName(slots.Get(i)));
  std::u16string result = slots.Get(0);
  for (std::size_t i = 1; i < count; ++i) {
    result += kSeparator;
    result += slots.Get(i);
  }
  result += kSeparator;
  result += rest;
  return result;
}

}  // namespace romwright
