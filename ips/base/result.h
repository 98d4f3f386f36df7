#pragma once

// What every step of the engine that can fail returns: the value, or the error that says
// why there is none. One shape for all of them, so that a caller reads every failure the
// same way: `if (!r) return r.error();`.
#include <type_traits>
#include <utility>
#include <variant>

namespace patcher {

// The value of a step that yields nothing but success.
struct Ok {};

// An error on its way into a Result, so that a Result whose value and error have the same
// type still knows which one it holds.
template <typename E>
struct Failure {
  E error;
};

template <typename E>
Failure<std::decay_t<E>> Fail(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  requires std::is_constructible_v<E, F> Result(Failure<F> failure)
      : held_(std::in_place_index<1>, E(std::move(failure.error))) {}
  // A step with nothing to hand on: `return {};` means it went well.
  Result() requires std::is_same_v<T, Ok> : held_(std::in_place_index<0>) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(held_); }
  // The error, passed on to a caller whose value has another type.
  Failure<E> failure() const { return {error()}; }

 private:
  std::variant<T, E> held_;
};

// A step that only succeeds or fails.
template <typename E>
using Status = Result<Ok, E>;

}  // namespace patcher
