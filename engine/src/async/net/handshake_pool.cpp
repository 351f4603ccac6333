/*
 * Runs submitted steps on detached threads that share one mutex-guarded queue. Steps start in
 * order of arrival but may finish in any order.
 */
#include "async/net/handshake_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "log.h"

namespace varnik::async::net {

namespace {

// More threads than this only wait for the loop, which feeds them.
constexpr size_t threads_max = 4;

// The processors this process may run on, less the one the loop needs.
size_t threads_for_this_machine()
{
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    cpus = CPU_COUNT(&allowed);
#endif
  // An unknown count (0) or one processor gives 0 threads, 2 give 1, 8 give 4. Without the first
  // test, 0 - 1 would wrap to a huge size_t and yield 4.
  return cpus <= 1 ? 0 : std::min(threads_max, static_cast<size_t>(cpus - 1));
}

}  // namespace

struct handshake_pool::queue {
  struct job {
    void* data;
    step_fn step;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<job> jobs;

  void serve()
  {
    for (;;) {
      job next;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return !jobs.empty(); });
        next = jobs.front();
        jobs.pop_front();
      }
      // Runs with the mutex released, so a long step blocks neither run() nor the other threads.
      guard("handshake step", [&] { next.step(next.data); });
    }
  }
};

handshake_pool& handshake_pool::shared()
{
  static auto* pool = new handshake_pool(threads_for_this_machine());
  return *pool;
}

handshake_pool::handshake_pool(size_t threads) : queue_(new queue), threads_(threads)
{
  for (size_t i = 0; i < threads_; ++i)
    std::thread([q = queue_] { q->serve(); }).detach();
}

// Needs enabled() to be true: with zero threads nothing would ever take the job off the queue.
void handshake_pool::run(void* job, step_fn step)
{
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->jobs.push_back({job, step});
  }
  queue_->ready.notify_one();
}

}  // namespace varnik::async::net
