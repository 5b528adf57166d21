/*
 * Keeps one mark per thread for a failed assertion of the TOML reader, until a call collects it.
 */
#include "vesk-authz/toml.hpp"

namespace vesk_authz {

namespace detail {
namespace {
thread_local bool assert_fired = false;
}
void toml_assert_failed() noexcept { assert_fired = true; }
}  // namespace detail

bool toml_guard::take_assert_fired() noexcept {
  const bool fired = detail::assert_fired;
  detail::assert_fired = false;
  return fired;
}

}  // namespace vesk_authz
