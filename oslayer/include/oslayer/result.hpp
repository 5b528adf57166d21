#pragma once
// Result<T, E>: a std::expected whose value may not be dropped. A call whose
// result is ignored is a compile warning (an error under -Werror), so a failure
// is either handled or discarded on purpose with a cast to void and a reason.
//
// It adds nothing else: every constructor, operator and member is
// std::expected's, and a Result converts to and from its std::expected.
//
// Header-only so every layer (oslayer upwards) can use it without a link edge.

#include <expected>
#include <utility>

namespace oslayer {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;

  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // Two results compare as their std::expected forms; without this overload
  // the base's value comparison would take the other result for a value.
  template <class U, class G>
  friend constexpr bool operator==(const Result& a, const Result<U, G>& b) {
    return static_cast<const Base&>(a) == static_cast<const std::expected<U, G>&>(b);
  }
};

}  // namespace oslayer
