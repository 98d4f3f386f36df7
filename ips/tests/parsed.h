#pragma once

// The tests ask a format's or a patch maker's result for its error as an optional: present
// when the call failed. Into also keeps the value where there is one.
#include <optional>

#include "ips/format/patch.h"

namespace patcher::test {

template <typename T, typename E>
std::optional<E> Into(Result<T, E> result, T& out) {
  if (!result) return result.error();
  out = std::move(*result);
  return std::nullopt;
}

inline std::optional<FormatError> ErrorOf(const Status<FormatError>& status) {
  if (!status) return status.error();
  return std::nullopt;
}

}  // namespace patcher::test
