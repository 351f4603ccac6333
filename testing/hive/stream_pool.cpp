#include "stream_pool.h"

#include <iterator>
#include <utility>

namespace hive {

stream_pool::stream_pool(std::size_t max_waiting) : max_waiting_(max_waiting) {}

stream_pool::~stream_pool() { stop(); }

void stream_pool::run(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
  ++busy_;
  // Each piece of work waiting has a thread of its own on the way: one that
  // waits already, or a new one.
  if (pending_.size() > free_) {
    ++free_;
    worker& made = workers_.emplace_back();
    made.thread = std::thread([this, &made] { serve(made); });
  } else {
    wake_.notify_one();
  }
}

std::size_t stream_pool::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void stream_pool::serve(worker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // A stopping pool still runs what was handed in: the stop makes it end
    // at once, and it closes its socket on the way.
    if (pending_.empty()) break;
    std::function<void()> work = std::move(pending_.front());
    pending_.pop_front();
    --free_;
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
    --busy_;
    if (free_ >= max_waiting_) break;
    ++free_;
  }
  self.done = true;
}

void stream_pool::reap() {
  std::list<worker> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), workers_, it);
      it = next;
    }
  }
  for (worker& w : ended) w.thread.join();
}

void stream_pool::stop() {
  std::list<worker> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all.swap(workers_);
  }
  for (worker& w : all) w.thread.join();
}

}  // namespace hive
