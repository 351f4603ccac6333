// The threads that serve hive's streams. Each stream runs on a thread of its
// own; a thread whose stream has ended waits for the next stream instead of
// ending, because a new thread costs a short stream more than the stream
// itself: its stack is faulted in afresh, and the TLS library makes and
// tears down its per-thread state (random generators, error queue).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace hive {

class stream_pool {
 public:
  // At most `max_waiting` threads wait for work; a thread that finds that
  // many waiting when its work ends, ends too.
  explicit stream_pool(std::size_t max_waiting);
  ~stream_pool();
  stream_pool(const stream_pool&) = delete;
  stream_pool& operator=(const stream_pool&) = delete;

  // Runs `work` on a waiting thread, or on a new one when none waits.
  void run(std::function<void()> work);
  // Work handed in that has not ended yet.
  std::size_t busy() const;
  // Joins the threads that have ended.
  void reap();
  // Lets every thread end once the work handed in has run, and joins them
  // all. Nothing may be handed in afterwards.
  void stop();

 private:
  struct worker {
    std::thread thread;
    bool done = false;
  };

  void serve(worker& self);

  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> pending_;
  std::list<worker> workers_;
  std::size_t free_ = 0;  // threads not running work: waiting or starting
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace hive
