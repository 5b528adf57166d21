#pragma once
// The joined query: several calls in flight together on one task, waited for
// until every one has finished. No member cancels another, and every outcome
// comes back on its own, in member order, whichever finished first.
//
//   auto [who, head] = co_await runtime::join_all(auth.who_am_i(req), repo.get_head(head_req));
//   if (!head) ...                       // the member threw: its text
//   if (!*head) ...                      // the call's own failure status
//
// Members hand back status values; an exception that escapes one anyway is
// caught and becomes that member's failure (the exception's text), while
// the others' outcomes are kept. Members share one strand, so they
// interleave like the parts of one task and never run at the same instant;
// each should hold its own copy of anything it calls through (a
// ServerClient's service client, for one).

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::runtime {

// A member's value, or the text of the exception that escaped it.
template <class T>
using MemberOutcome = std::expected<T, std::string>;

namespace detail {

// Never lets an exception out, so the spawn below only ever completes with a
// value. The optional keeps the spawned type default-constructible (asio's
// spawn needs that) whatever the member's value type is.
template <class T>
Task<std::optional<MemberOutcome<T>>> caught(Task<T> member) {
  try {
    co_return MemberOutcome<T>(co_await std::move(member));
  } catch (const std::exception& e) {
    co_return MemberOutcome<T>(std::unexpect, std::string(e.what()));
  } catch (...) {
    co_return MemberOutcome<T>(std::unexpect, std::string("unknown exception"));
  }
}

template <class T>
MemberOutcome<T> unwrap(std::optional<MemberOutcome<T>>&& slot) {
  if (!slot) return MemberOutcome<T>(std::unexpect, std::string("member ended without an outcome"));
  return std::move(*slot);
}

// The group hands back (order, e0, v0, e1, v1, ...): the exceptions are
// always null (caught() catches everything), the values are what we keep.
template <class Tuple, std::size_t... I>
auto pick_values(Tuple&& all, std::index_sequence<I...>) {
  return std::make_tuple(std::get<2 + 2 * I>(std::forward<Tuple>(all))...);
}

}  // namespace detail

// Runs the members together and waits for all of them: the outcomes in the
// order the members were given.
template <class... Ts>
Task<std::tuple<MemberOutcome<Ts>...>> join_all(Task<Ts>... members) {
  static_assert(sizeof...(Ts) > 0, "a join needs at least one member");
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto all = co_await asio::experimental::make_parallel_group(
                 asio::co_spawn(strand, detail::caught<Ts>(std::move(members)), asio::experimental::deferred)...)
                 .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto values = detail::pick_values(std::move(all), std::index_sequence_for<Ts...>{});
  co_return std::apply(
      [](auto&&... slot) { return std::tuple<MemberOutcome<Ts>...>(detail::unwrap<Ts>(std::move(slot))...); },
      std::move(values));
}

// Runs `task` on a strand of the caller's executor and waits for it. For the
// awaitable operators (a && b, a || b): they start their members on the
// awaiting task's executor and, when one member fails or wins, cancel the
// others through asio's cancellation slots, which must never be used from two
// threads at once. On the runtime's pool the members would run on several
// threads; on one strand they interleave like the parts of one task.
//
//   co_await runtime::on_strand(std::move(a) && std::move(b));
template <class T>
Task<T> on_strand(Task<T> task) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

}  // namespace vesk_client::runtime
