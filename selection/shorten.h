#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace romwright {

// The working table ShortenPath splits a path into, one directory element a slot.
// In the window the first ten slots are the hidden Text(0..9) boxes; a path with more
// elements keeps the rest in memory, so any depth works.
class ComponentSlots {
 public:
  virtual ~ComponentSlots() = default;
  virtual void Set(std::size_t index, std::u16string text) = 0;
  virtual std::u16string Get(std::size_t index) const = 0;
};

// Slots held in memory only; grows as needed.
class MemorySlots final : public ComponentSlots {
 public:
  void Set(std::size_t index, std::u16string text) override;
  std::u16string Get(std::size_t index) const override;

 private:
  std::vector<std::u16string> slots_;
};

// A directory name longer than 8 characters becomes its first 6 followed by "~1".
// Characters are UTF-16 units; the cut never falls inside a surrogate pair (it then
// keeps 5 units).
std::u16string ShortName(std::u16string_view element);

// Splits path at every "\" into slots 0..n-1 and the file name, shortens slots 1..n-1
// (slot 0, normally the drive, never), and joins them again. Only "\" separates: "/"
// is an ordinary character. The file name is never changed. The result is built from
// the slots this call filled alone.
std::u16string ShortenPath(std::u16string_view path, ComponentSlots& slots);

// The start of a network path that names the server and its share: "\\server\share" of
// "\\server\share\dir\f.ips", "\\?\UNC\server\share" of the long form. Empty for
// any other path, a local device path ("\\?\C:\...") included.
std::u16string_view NetworkRoot(std::u16string_view path);

}  // namespace romwright
