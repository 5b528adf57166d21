#include "vesk-client/runtime/notify.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "vesk-client/runtime/runtime.hpp"

namespace runtime_notify_test {

using vesk_client::runtime::Notify;
using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;
using namespace std::chrono_literals;

// Waits `count` times, then yields how many waits completed.
Task<int> wait_times(std::shared_ptr<Notify> notify, int count) {
  for (int i = 0; i < count; ++i) co_await notify->wait();
  co_return count;
}

TEST(RuntimeNotify, APermitGivenBeforeTheWaitIsKeptAndSeveralCountAsOne) {
  Runtime rt(2);
  auto notify = std::make_shared<Notify>(rt.executor());
  for (int i = 0; i < 5; ++i) notify->notify();
  // The stored permit satisfies the first wait at once.
  EXPECT_EQ(rt.block_on(wait_times(notify, 1)), 1);
  // The other four were folded into it: the next wait parks.
  auto second = rt.spawn(wait_times(notify, 1));
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  notify->notify();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), 1);
}

TEST(RuntimeNotify, ANotifyFromAnotherThreadWakesAParkedWaiter) {
  Runtime rt(1);
  auto notify = std::make_shared<Notify>(rt.executor());
  auto waiting = rt.spawn(wait_times(notify, 1));
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  std::thread([notify] { notify->notify(); }).join();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

// The producer's pattern: record the change, then notify. However the
// notifies interleave with the waits, the consumer sees the last change.
Task<int> consume_until(std::shared_ptr<Notify> notify, std::shared_ptr<std::atomic<int>> value, int last) {
  int wakes = 0;
  while (value->load() != last) {
    co_await notify->wait();
    ++wakes;
  }
  co_return wakes;
}

TEST(RuntimeNotify, NoChangeIsLostBetweenTheCheckAndTheWait) {
  Runtime rt(2);
  for (int round = 0; round < 20; ++round) {
    auto notify = std::make_shared<Notify>(rt.executor());
    auto value = std::make_shared<std::atomic<int>>(0);
    constexpr int kLast = 2000;
    auto consumer = rt.spawn(consume_until(notify, value, kLast));
    std::thread producer([&] {
      for (int i = 1; i <= kLast; ++i) {
        value->store(i);
        notify->notify();
      }
    });
    producer.join();
    ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready) << "round " << round;
    EXPECT_LE(consumer.get(), kLast);
  }
}

// A waiter still parked when the runtime stops is destroyed with it, and
// with it its share of the notifier (the sanitizer's leak check sees the rest).
TEST(RuntimeNotify, ARuntimeStoppingWithAParkedWaiterReleasesIt) {
  std::weak_ptr<Notify> left;
  {
    Runtime rt(1);
    auto notify = std::make_shared<Notify>(rt.executor());
    left = notify;
    auto parked = rt.spawn(wait_times(notify, 1));
    notify.reset();
    EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(left.expired());
  }
  EXPECT_TRUE(left.expired());
}

}  // namespace runtime_notify_test
