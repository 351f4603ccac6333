#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/packet_sink.h"
#include "async/timer.h"
#include "guarded_loop.h"
#include "object.h"

namespace {

using varnik::object;
using varnik::async::event;

// A loop of its own per test, run on a thread until a callback stops it.
class loop_fixture : public ::testing::Test, protected guarded_loop {
protected:
  void start()
  {
    runner_ = std::thread([this] { evt_->loop(); });
  }
  void stop_from_loop() { uv_stop(evt_->base()); }
  void join()
  {
    if (runner_.joinable())
      runner_.join();
  }
  // Posts the stop as the last message and waits for the loop to return.
  void finish()
  {
    evt_->send([this](void*) { stop_from_loop(); }, nullptr);
    join();
  }
  void TearDown() override { join(); }

  std::thread runner_;
};

TEST_F(loop_fixture, posts_from_four_threads_run_once_in_producer_order)
{
  constexpr int producers = 4;
  constexpr uint64_t per_producer = 20000;
  std::vector<std::vector<uint64_t>> seen(producers);
  std::atomic<uint64_t> total{0};
  start();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (uint64_t i = 0; i < per_producer; ++i) {
        // The four send forms, in turn, all record (producer, sequence).
        const uint64_t tag = (uint64_t(p) << 32) | i;
        auto record = [&](uint64_t t) {
          seen[t >> 32].push_back(t & 0xffffffff);
          if (++total == producers * per_producer)
            stop_from_loop();
        };
        switch (i % 4) {
        case 0:
          evt_->send(std::function<void(uint64_t)>(record), tag);
          break;
        case 1:
          evt_->send([record, tag](void*) { record(tag); }, nullptr);
          break;
        case 2:
          evt_->send(
              &tag, sizeof tag,
              [record](void*, const char* data, int32_t length) {
                uint64_t t = 0;
                ASSERT_EQ(length, int32_t(sizeof t));
                std::memcpy(&t, data, sizeof t);
                record(t);
              },
              nullptr);
          break;
        default:
          evt_->send([record, tag](std::shared_ptr<object>) { record(tag); },
                     std::make_shared<object>());
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  join();

  for (int p = 0; p < producers; ++p) {
    ASSERT_EQ(seen[p].size(), per_producer) << "producer " << p;
    for (uint64_t i = 0; i < per_producer; ++i)
      ASSERT_EQ(seen[p][i], i) << "producer " << p << " out of order";
  }
}

// Producers that each post a burst and wait until it has run: the loop
// empties its list and goes back to sleep between bursts, so nearly every
// burst wakes it from an empty list, with many producers racing over that
// moment. A wake-up lost there leaves a burst unhandled; its producer waits
// for it with a deadline far beyond any scheduling delay.
TEST_F(loop_fixture, bursts_that_wake_an_idle_loop_are_all_handled)
{
  struct shape {
    int producers;
    int bursts;
    int burst;
  };
  const shape shapes[] = {{1, 20000, 1}, {16, 2000, 1}, {8, 500, 32}};
  start();
  for (const shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.producers << " producers, bursts of " << s.burst);
    std::atomic<long> handled{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < s.producers; ++p) {
      threads.emplace_back([&] {
        std::mutex m;
        std::condition_variable cv;
        int left = 0;
        for (int b = 0; b < s.bursts; ++b) {
          {
            std::lock_guard<std::mutex> lock(m);
            left = s.burst;
          }
          for (int i = 0; i < s.burst; ++i)
            evt_->send(
                [&](void*) {
                  ++handled;
                  std::lock_guard<std::mutex> lock(m);
                  if (--left == 0)
                    cv.notify_one();
                },
                nullptr);
          // A lost burst ends the run here: its messages refer to this
          // frame, and with the wake-up lost nothing may ever run them.
          std::unique_lock<std::mutex> lock(m);
          if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return left == 0; })) {
            std::fprintf(stderr, "a burst was not handled within 10 s: a lost wake-up\n");
            std::abort();
          }
        }
      });
    }
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(handled.load(), long{s.producers} * s.bursts * s.burst);
  }
  finish();
}

// Threads that post and end before the loop has run anything, then more
// threads that take over what the first ones left and post past it: each
// thread's messages (more than fill the room a thread posts into at once)
// run exactly once, in its order, with the bytes they were given.
TEST_F(loop_fixture, messages_of_ended_threads_run_beside_those_of_their_successors)
{
  constexpr int waves = 2;
  constexpr int threads_per_wave = 8;
  constexpr int per_thread = 700;
  constexpr int senders = waves * threads_per_wave;
  std::vector<std::vector<int>> seen(senders);
  int bad_bytes = 0;
  for (int wave = 0; wave < waves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_per_wave; ++t) {
      const int sender = wave * threads_per_wave + t;
      threads.emplace_back([&, sender] {
        for (int i = 0; i < per_thread; ++i) {
          const std::string text = "sender " + std::to_string(sender) + " message " +
                                   std::to_string(i) + std::string(size_t(i % 40), '.');
          if (i % 2 == 0) {
            evt_->send(
                [&, sender, i](uint64_t id) {
                  seen[sender].push_back(i);
                  if (id != uint64_t(sender) * 1000 + uint64_t(i))
                    ++bad_bytes;
                },
                uint64_t(sender) * 1000 + uint64_t(i));
          } else {
            evt_->send(
                text.data(), static_cast<int32_t>(text.size()),
                [&, sender, i, text](void*, const char* data, int32_t length) {
                  seen[sender].push_back(i);
                  if (std::string(data, size_t(length)) != text)
                    ++bad_bytes;
                },
                nullptr);
          }
        }
      });
    }
    for (auto& t : threads)
      t.join();
  }
  start();
  finish();
  EXPECT_EQ(bad_bytes, 0);
  for (int sender = 0; sender < senders; ++sender) {
    ASSERT_EQ(seen[sender].size(), size_t(per_thread)) << "sender " << sender;
    for (int i = 0; i < per_thread; ++i)
      ASSERT_EQ(seen[sender][i], i) << "sender " << sender << " out of order";
  }
}

// A loop that goes with messages still waiting releases what they hold,
// and the room they took serves later posts again.
TEST(event_messages, a_loop_that_goes_releases_its_waiting_messages)
{
  std::vector<std::weak_ptr<object>> held;
  {
    auto doomed = event::make();
    for (int i = 0; i < 600; ++i) {
      auto obj = std::make_shared<object>();
      held.push_back(obj);
      doomed->send([](std::shared_ptr<object>) { ADD_FAILURE() << "ran on a loop that went"; },
                   std::move(obj));
    }
  }
  for (const auto& w : held)
    ASSERT_TRUE(w.expired()) << "a waiting message kept its object";

  auto evt = event::make();
  int ran = 0;
  for (int i = 0; i < 600; ++i)
    evt->send([&](void*) { ++ran; }, nullptr);
  evt->send([&](void*) { uv_stop(evt->base()); }, nullptr);
  evt->loop();
  EXPECT_EQ(ran, 600);
}

TEST_F(loop_fixture, messages_posted_before_the_loop_runs_wait_and_keep_their_order)
{
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    evt_->send([&, i](void*) { order.push_back(i); }, nullptr);
  EXPECT_TRUE(order.empty());
  start();
  finish();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(loop_fixture, a_message_posted_from_a_callback_runs_after_the_batch)
{
  std::vector<std::string> order;
  evt_->send(
      [&](void*) {
        order.push_back("a");
        evt_->send(
            [&](void*) {
              order.push_back("c");
              stop_from_loop();
            },
            nullptr);
      },
      nullptr);
  evt_->send([&](void*) { order.push_back("b"); }, nullptr);
  start();
  join();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(loop_fixture, a_throwing_callback_is_contained_and_the_next_one_runs)
{
  bool ran = false;
  evt_->send([](void*) { throw std::runtime_error("boom"); }, nullptr);
  evt_->send([&](void*) { ran = true; }, nullptr);
  start();
  finish();
  EXPECT_TRUE(ran);
}

TEST_F(loop_fixture, an_object_message_keeps_its_object_alive_until_it_has_run)
{
  auto obj = std::make_shared<object>();
  std::weak_ptr<object> watch = obj;
  bool alive_in_callback = false;
  evt_->send([&](std::shared_ptr<object> o) { alive_in_callback = o != nullptr; }, std::move(obj));
  EXPECT_FALSE(watch.expired());
  start();
  finish();
  EXPECT_TRUE(alive_in_callback);
  EXPECT_TRUE(watch.expired()) << "released once the message was destroyed";
}

// An owner whose timer fires after the owner has left the registry: the
// timer callback looks the owner up and does nothing.
class owner : public object {
public:
  explicit owner(uint64_t id) : object(id, false) {}
};

TEST_F(loop_fixture, a_callback_for_a_popped_owner_does_nothing)
{
  auto& registry = varnik::object_mgr::unique();
  const uint64_t id = varnik::make_object_id();
  auto* o = new owner(id);
  registry.push(o);
  bool looked_up = false;
  int owner_hits = 0;
  auto* t = varnik::async::timer::make_timer(id);
  evt_->send(
      [&](void*) {
        t->open(evt_, 5, 0, [&](varnik::async::timer* self) {
          looked_up = true;
          if (dynamic_cast<owner*>(registry.query(self)))
            ++owner_hits;
          self->close([this](varnik::async::timer*) { stop_from_loop(); });
        });
        registry.pop(id);  // the owner closes before its timer fires
      },
      nullptr);
  start();
  join();
  EXPECT_TRUE(looked_up);
  EXPECT_EQ(owner_hits, 0);
}

// Input batches go to the receiver of the tunnel mode in force.
std::vector<std::string> relayed;
std::vector<std::string> directed;

void relay_sink(const uint8_t* data, int32_t length)
{
  relayed.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

void direct_sink(const uint8_t* data, int32_t length)
{
  directed.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

class input_fixture : public loop_fixture {
protected:
  void SetUp() override
  {
    relayed.clear();
    directed.clear();
    varnik::async::packet::set_relay_input(relay_sink);
    varnik::async::packet::set_direct_input(direct_sink);
  }
  void TearDown() override
  {
    varnik::async::net::configure::tunnel_mode = 0;
    varnik::async::packet::set_relay_input(nullptr);
    varnik::async::packet::set_direct_input(nullptr);
    loop_fixture::TearDown();
  }
  void input(const std::string& packet)
  {
    evt_->input(packet.data(), static_cast<int32_t>(packet.size()));
  }
};

TEST_F(input_fixture, packets_between_two_completions_form_one_batch_in_order)
{
  start();
  input("one");
  input("two");
  input("three");
  evt_->input_complete();
  input("late");  // never completed: not processed
  finish();
  EXPECT_EQ(relayed, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(directed.empty());
}

TEST_F(input_fixture, direct_tls_mode_sends_batches_to_the_direct_session)
{
  varnik::async::net::configure::tunnel_mode = 1;
  input("packet");
  evt_->input_complete();
  evt_->input_complete();  // an empty batch does nothing
  start();
  finish();
  EXPECT_EQ(directed, (std::vector<std::string>{"packet"}));
  EXPECT_TRUE(relayed.empty());
}

TEST(sys_now, is_monotonic_milliseconds_compared_by_unsigned_difference)
{
  const uint32_t a = sys_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const uint32_t b = sys_now();
  EXPECT_GE(uint32_t(b - a), 1u);
  // Differences survive the wrap after 2^32 - 1 milliseconds.
  EXPECT_EQ(uint32_t(uint32_t(5) - uint32_t(0xfffffffe)), 7u);
}

}  // namespace
