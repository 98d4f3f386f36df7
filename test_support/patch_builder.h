#pragma once

// Builds IPS patches byte by byte for every program's tests: the patcher's own, and the
// windows' tests that hand a real patch to the real patcher.
#include <cstdint>
#include <string>
#include <vector>

namespace romwright::testing {

class PatchBuilder {
 public:
  PatchBuilder() { Raw("PATCH"); }
  static PatchBuilder Headerless() {
    PatchBuilder b;
    b.bytes_.clear();
    return b;
  }

  PatchBuilder& Raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  PatchBuilder& Byte(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  PatchBuilder& Be16(std::uint32_t v) { return Byte(v >> 8 & 0xFF).Byte(v & 0xFF); }
  PatchBuilder& Be24(std::uint32_t v) { return Byte(v >> 16 & 0xFF).Be16(v & 0xFFFF); }

  PatchBuilder& Record(std::uint32_t offset, const std::vector<std::uint8_t>& data) {
    Be24(offset).Be16(static_cast<std::uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  PatchBuilder& Run(std::uint32_t offset, std::uint32_t length, std::uint8_t value) {
    return Be24(offset).Be16(0).Be16(length).Byte(value);
  }
  PatchBuilder& Eof() { return Raw("EOF"); }
  PatchBuilder& FinalSize(std::uint32_t size) { return Be24(size); }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // The same bytes as a string, for the helpers that write files from one.
  std::string String() const { return std::string(bytes_.begin(), bytes_.end()); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace romwright::testing
