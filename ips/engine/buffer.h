#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "ips/host/host.h"

namespace patcher {

// A byte buffer of a fixed size whose bytes are not zeroed when it is made: the ROM and the
// result are written over completely right after, and zeroing 16 MiB first costs as much as
// reading them. Large ones come from the system in large pages.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t n) : size_(n) {
    if (n == 0) return;
    data_ = n >= kLarge ? static_cast<std::uint8_t*>(host::AllocateLarge(n)) : new std::uint8_t[n];
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~Buffer() { Free(); }
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() const { return data_; }
  std::uint8_t* end() const { return data_ + size_; }

 private:
  static constexpr std::size_t kLarge = std::size_t{1} << 20;

  void Free() {
    if (size_ >= kLarge) {
      host::FreeLarge(data_, size_);
    } else {
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace patcher
