#pragma once

// Builds BPS and UPS patches byte by byte for the tests (IPS: the shared PatchBuilder).
#include <cstdint>
#include <string>
#include <vector>

#include "ips/format/crc32.h"
#include "ips/format/number.h"
#include "test_support/patch_builder.h"

namespace patcher::test {

using romwright::testing::PatchBuilder;

// BPS and UPS: a header and numbers, then actions or hunks, then the three CRC32s.
class DeltaBuilder {
 public:
  using Buf = std::vector<std::uint8_t>;

  // Only the 4-byte header: the rest as the test writes it.
  static DeltaBuilder Header(const char* magic) { return DeltaBuilder(magic); }
  static DeltaBuilder Bps(std::uint64_t source_size, std::uint64_t target_size,
                          const std::string& metadata = "") {
    DeltaBuilder b("BPS1");
    b.Number(source_size).Number(target_size).Number(metadata.size());
    b.bytes_.insert(b.bytes_.end(), metadata.begin(), metadata.end());
    return b;
  }
  static DeltaBuilder Ups(std::uint64_t input_size, std::uint64_t output_size) {
    DeltaBuilder b("UPS1");
    return b.Number(input_size).Number(output_size);
  }

  DeltaBuilder& Number(std::uint64_t v) {
    EncodeNumber(v, bytes_);
    return *this;
  }
  DeltaBuilder& Raw(const Buf& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // BPS actions; offsets are signed steps of the relative source or target position.
  DeltaBuilder& SourceRead(std::uint64_t length) { return Number((length - 1) << 2 | 0); }
  DeltaBuilder& TargetRead(const Buf& data) { return Number((data.size() - 1) << 2 | 1).Raw(data); }
  DeltaBuilder& SourceCopy(std::uint64_t length, std::int64_t step) {
    return Number((length - 1) << 2 | 2).Number(Step(step));
  }
  DeltaBuilder& TargetCopy(std::uint64_t length, std::int64_t step) {
    return Number((length - 1) << 2 | 3).Number(Step(step));
  }
  // A UPS hunk: skip bytes, then XOR bytes (none zero), then the ending zero.
  DeltaBuilder& Hunk(std::uint64_t skip, const Buf& xors) {
    Number(skip).Raw(xors);
    bytes_.push_back(0);
    return *this;
  }
  // The checksums: of the source (input), the target (output), then of the patch itself.
  Buf Finish(std::uint32_t source_crc, std::uint32_t target_crc) const {
    Buf b = bytes_;
    for (std::uint32_t v : {source_crc, target_crc}) Le32(b, v);
    Le32(b, Crc32(0, b));
    return b;
  }
  Buf Finish(const Buf& source, const Buf& target) const {
    return Finish(Crc32(0, source), Crc32(0, target));
  }

 private:
  explicit DeltaBuilder(const char* magic) : bytes_(magic, magic + 4) {}
  static std::uint64_t Step(std::int64_t s) {
    return s < 0 ? (static_cast<std::uint64_t>(-s) << 1 | 1) : static_cast<std::uint64_t>(s) << 1;
  }
  static void Le32(Buf& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  Buf bytes_;
};

}  // namespace patcher::test
