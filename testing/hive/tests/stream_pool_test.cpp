#include "hive/stream_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace hive {
namespace {

using namespace std::chrono_literals;

// A gate that work waits at until the test opens it.
class gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Waits until `holds` does, for at most ten seconds; whether it does.
template <class F>
bool wait_until(F holds) {
  for (int i = 0; i < 1000 && !holds(); ++i) std::this_thread::sleep_for(10ms);
  return holds();
}

bool wait_for(const std::atomic<int>& count, int reached) {
  return wait_until([&] { return count.load() >= reached; });
}

TEST(stream_pool, work_one_after_the_other_runs_on_the_thread_that_waits) {
  stream_pool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> ended{0};
  for (int i = 0; i < 5; ++i) {
    pool.run([&] {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++ended;
    });
    // The thread counts its work as ended, and itself as waiting, just
    // after the work returns.
    ASSERT_TRUE(wait_until([&] { return ended.load() == i + 1 && pool.busy() == 0; }));
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(pool.busy(), 0u);
}

// Work that blocks never holds up work handed in after it: each gets a
// thread, however many block at once.
TEST(stream_pool, work_that_blocks_does_not_hold_up_the_next) {
  stream_pool pool(2);
  gate held;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  constexpr int blocking = 6;
  for (int i = 0; i < blocking; ++i) {
    pool.run([&] {
      ++started;
      held.pass();
      ++ended;
    });
  }
  ASSERT_TRUE(wait_for(started, blocking));
  EXPECT_EQ(pool.busy(), static_cast<std::size_t>(blocking));
  held.open();
  ASSERT_TRUE(wait_for(ended, blocking));
  // Beyond the two kept waiting, the threads end and are joined.
  pool.reap();
  std::atomic<int> later{0};
  pool.run([&] { ++later; });
  EXPECT_TRUE(wait_for(later, 1));
}

TEST(stream_pool, stop_runs_what_was_handed_in_and_joins_every_thread) {
  std::atomic<int> ended{0};
  {
    stream_pool pool(1);
    gate held;
    pool.run([&] {
      held.pass();
      ++ended;
    });
    for (int i = 0; i < 3; ++i) pool.run([&] { ++ended; });
    std::thread opener([&] {
      std::this_thread::sleep_for(50ms);
      held.open();
    });
    pool.stop();
    opener.join();
    EXPECT_EQ(ended.load(), 4);
  }
  EXPECT_EQ(ended.load(), 4);
}

}  // namespace
}  // namespace hive
