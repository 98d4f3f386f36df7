#include "ips/engine/result.h"

#include <algorithm>
#include <utility>

#include "ips/format/crc32.h"

namespace patcher {
namespace {

// What the result passes through on its way to the file.
constexpr std::size_t kChunk = std::size_t{1} << 20;

Problem CannotWrite(const fs::Error& e) {
  return {Trouble::kFile, {Role::kResult, "cannot write the patched file: " + e.text}};
}

}  // namespace

Sink::Sink(fs::OutputFile* file, bool take_crc, std::function<void(double)> progress)
    : file_(file), take_crc_(take_crc), progress_(std::move(progress)) {}

Done Sink::Write(Bytes bytes) {
  // Chunk by chunk, each checksummed while it is still in the processor's cache.
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t part = std::min(kChunk, bytes.size() - pos);
    if (take_crc_) crc_ = Crc32(crc_, bytes.subspan(pos, part));
    if (file_) {
      if (auto written = file_->Write(bytes.data() + pos, part); !written) {
        return Fail(CannotWrite(written.error()));
      }
    }
    pos += part;
  }
  size_ += bytes.size();
  return {};
}

Done Sink::Zeros(std::uint64_t n) {
  if (n == 0) return {};
  if (take_crc_) crc_ = CrcOfZeros(crc_, n);
  size_ += n;
  static const std::vector<std::uint8_t> kZeros(kChunk, 0);
  for (; file_ && n > 0;) {
    const std::size_t part = std::min<std::uint64_t>(n, kZeros.size());
    if (auto written = file_->Write(kZeros.data(), part); !written) {
      return Fail(CannotWrite(written.error()));
    }
    n -= part;
  }
  return {};
}

Done Sink::CopyRom(const fs::InputFile& rom, std::uint64_t offset, std::uint64_t n,
                   std::uint32_t crc) {
  if (n == 0) return {};
  if (take_crc_) crc_ = Crc32Combine(crc_, crc, n);
  size_ += n;
  if (file_) {
    if (auto copied = file_->CopyFrom(rom, offset, n); !copied) {
      return Fail(CannotWrite(copied.error()));
    }
  }
  return {};
}

Done InMemoryResult::WriteTo(Sink& sink, const fs::InputFile& rom) const {
  const std::uint64_t in_head = std::min<std::uint64_t>(head.size(), size);
  if (auto s = sink.Write(Bytes(head.data(), static_cast<std::size_t>(in_head))); !s) return s;
  if (auto s = sink.CopyRom(rom, head.size(), rom_tail, rom_tail_crc); !s) return s;
  std::uint64_t pos = in_head + rom_tail;
  for (const Piece& piece : growth) {
    if (auto s = sink.Zeros(piece.at - pos); !s) return s;
    if (auto s = sink.Write(Bytes(piece.bytes.data(), piece.bytes.size())); !s) return s;
    pos = piece.at + piece.bytes.size();
  }
  return sink.Zeros(size - pos);
}

// A record far past the ROM's end (an IPS32 offset near 4 GiB) leaves gigabytes of zeros to
// account for: their CRC32 is built from the CRC32s of 1, 2, 4, ... zeros.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::uint64_t n) {
  static const std::uint8_t kZero = 0;
  std::uint32_t zeros = 0;  // the CRC32 of `length` zeros
  std::uint64_t length = 0;
  std::uint32_t power = Crc32(0, Bytes(&kZero, 1));  // the CRC32 of `power_length` zeros
  for (std::uint64_t power_length = 1; n > 0; n >>= 1) {
    if (n & 1) {
      zeros = Crc32Combine(zeros, power, power_length);
      length += power_length;
    }
    if (n > 1) {
      power = Crc32Combine(power, power, power_length);
      power_length *= 2;
    }
  }
  return Crc32Combine(crc, zeros, length);
}

}  // namespace patcher
