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

std::u16string_view NetworkRoot(std::u16string_view path) {
  if (!path.starts_with(u"\\\\")) return {};
  // The end of the element that starts at begin (or the end of the path).
  auto element_end = [&](std::size_t begin) {
    const std::size_t end = path.find(kSeparator, begin);
    return end == std::u16string_view::npos ? path.size() : end;
  };
  std::size_t end = element_end(2);
  const std::u16string_view first = path.substr(2, end - 2);
  std::size_t elements = 2;  // server and share
  if (first == u"?" || first == u".") {
    if (end == path.size()) return {};
    const std::size_t next = element_end(end + 1);
    const std::u16string_view kind = path.substr(end + 1, next - end - 1);
    const bool unc = kind.size() == 3 && (kind[0] | 0x20) == u'u' && (kind[1] | 0x20) == u'n' &&
                     (kind[2] | 0x20) == u'c';
    if (!unc) return {};
    end = next;
  } else {
    elements = 1;  // the server was the first element
  }
  for (; elements > 0 && end < path.size(); --elements) end = element_end(end + 1);
  return path.substr(0, end);
}

}  // namespace romwright
