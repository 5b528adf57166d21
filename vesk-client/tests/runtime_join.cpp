#include "vesk-client/runtime/join.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/runtime/signal.hpp"

namespace vesk_client::runtime {
namespace runtime_join_test {

using namespace std::chrono_literals;

// Members meet here: each arrives and waits until `expected` have arrived.
// A member that never sees the others gives up when the guard fires, so a
// join that ran its members one after the other fails instead of hanging.
class Meeting {
 public:
  Meeting(Executor ex, int expected) : signal_(ex), guard_(ex), expected_(expected) {
    guard_.expires_after(30s);
    guard_.async_wait([this](std::error_code ec) {
      if (ec) return;
      gave_up_ = true;
      signal_.notify();
    });
  }
  ~Meeting() { guard_.cancel(); }

  // True when everyone arrived before the guard fired.
  Task<bool> arrive() {
    ++arrived_;
    signal_.notify();
    while (arrived_ < expected_ && !gave_up_) co_await signal_.wait();
    co_return !gave_up_ || arrived_ >= expected_;
  }

  // Marks one member done and wakes the waiters.
  void finish() {
    ++finished_;
    signal_.notify();
  }
  Task<bool> wait_finished(int count) {
    while (finished_ < count && !gave_up_) co_await signal_.wait();
    co_return finished_ >= count;
  }

 private:
  Signal signal_;
  asio::steady_timer guard_;
  int expected_;
  std::atomic<int> arrived_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> gave_up_{false};
};

template <class T>
std::string failure_text(const MemberOutcome<T>& outcome) {
  return outcome ? std::string("no failure") : outcome.error();
}

TEST(RuntimeJoin, MembersAreInFlightTogetherAndComeBackInMemberOrder) {
  Runtime rt(2);
  auto body = [&]() -> Task<bool> {
    Meeting meeting(co_await asio::this_coro::executor, 2);
    // The first member finishes last: the outcomes still follow the members.
    auto first = [&]() -> Task<int> {
      if (!co_await meeting.arrive()) co_return -1;
      if (!co_await meeting.wait_finished(1)) co_return -2;
      co_return 1;
    };
    auto second = [&]() -> Task<std::string> {
      if (!co_await meeting.arrive()) co_return "alone";
      meeting.finish();
      co_return "two";
    };
    auto [a, b] = co_await join_all(first(), second());
    EXPECT_TRUE(a.has_value());
    EXPECT_TRUE(b.has_value());
    if (!a || !b) co_return false;
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(*b, "two");
    co_return true;
  };
  EXPECT_TRUE(rt.block_on(body()));
}

TEST(RuntimeJoin, AFailingMemberNeitherCancelsNorHidesTheOthers) {
  Runtime rt(2);
  auto body = [&]() -> Task<void> {
    Meeting meeting(co_await asio::this_coro::executor, 2);
    // The first member fails (a status value) as soon as both are running;
    // the second one then still waits for its own event and is never
    // asked to stop.
    auto failing = [&]() -> Task<std::expected<int, std::string>> {
      (void)co_await meeting.arrive();
      meeting.finish();
      co_return std::unexpected(std::string("not found"));
    };
    auto slow = [&]() -> Task<std::string> {
      (void)co_await meeting.arrive();
      if (!co_await meeting.wait_finished(1)) co_return "gave up";
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return "cancelled";
      co_return "kept";
    };
    auto [failed, kept] = co_await join_all(failing(), slow());
    EXPECT_TRUE(failed.has_value()) << "a status value is the member's outcome, not an escape";
    if (failed) {
      EXPECT_FALSE(failed->has_value());
      if (!failed->has_value()) {
        EXPECT_EQ(failed->error(), "not found");
      }
    }
    EXPECT_EQ(kept.value_or("escaped"), "kept");
  };
  rt.block_on(body());
}

TEST(RuntimeJoin, AnEscapingExceptionBecomesThatMembersFailureOnly) {
  Runtime rt(2);
  auto body = [&]() -> Task<void> {
    Meeting meeting(co_await asio::this_coro::executor, 3);
    auto throws_error = [&]() -> Task<int> {
      (void)co_await meeting.arrive();
      throw std::runtime_error("member blew up");
    };
    auto throws_other = [&]() -> Task<int> {
      (void)co_await meeting.arrive();
      throw 42;
    };
    auto fine = [&]() -> Task<int> {
      (void)co_await meeting.arrive();
      co_return 5;
    };
    auto [a, b, c] = co_await join_all(throws_error(), throws_other(), fine());
    EXPECT_EQ(failure_text(a), "member blew up");
    EXPECT_EQ(failure_text(b), "unknown exception");
    EXPECT_EQ(c.value_or(-1), 5);
  };
  rt.block_on(body());
}

// The members of an operator wait take turns on their strand, however many
// threads the runtime has: the wait cancels the others through slots that
// only one thread at a time may use.
TEST(RuntimeJoin, OnStrandRunsAnOperatorWaitsMembersOneAtATime) {
  Runtime rt(4);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto member = [&]() -> Task<void> {
    for (int i = 0; i < 100; ++i) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      // Holds the turn a while, so members on other threads would meet here.
      const auto until = std::chrono::steady_clock::now() + 20us;
      while (std::chrono::steady_clock::now() < until) {
      }
      inside.fetch_sub(1);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  auto body = [&]() -> Task<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await on_strand(member() && member() && member());
  };
  rt.block_on(body());
  EXPECT_FALSE(overlapped);
}

}  // namespace runtime_join_test
}  // namespace vesk_client::runtime
