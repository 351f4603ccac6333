// Cross-thread post rate of the engine loop (lock-free list, woken only by
// the post that finds it empty) against a plain mutex-guarded queue with
// uv_async_send, both with four producers and one loop thread, printed as a
// ratio at the end.
#include <benchmark/benchmark.h>

#include <uv.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/event.h"
#include "ratio_reporter.h"

namespace {

constexpr int producers = 4;
constexpr int posts_per_producer = 20000;
constexpr int64_t posts_per_round = int64_t(producers) * posts_per_producer;

// How many posts have run, alone on its cache line: the loop thread writes
// it for every post, and whatever the producers read beside it (the loop
// or queue they post to) would have to be fetched again for every post.
struct alignas(64) run_count {
  std::atomic<int64_t> value{0};
};

// Four producer threads that live for a whole benchmark, so that rounds
// measure posting and not thread start-up (a new thread also gets a fresh
// malloc arena). Each round, every producer posts posts_per_producer
// messages; the round ends once the loop thread has run all of them.
class producer_pool {
public:
  explicit producer_pool(std::function<void()> post) : post_(std::move(post))
  {
    for (int p = 0; p < producers; ++p)
      threads_.emplace_back([this] { produce(); });
  }
  ~producer_pool()
  {
    stopping_ = true;
    start_.arrive_and_wait();
    for (auto& t : threads_)
      t.join();
  }
  void round(run_count& done)
  {
    done.value = 0;
    start_.arrive_and_wait();
    finish_.arrive_and_wait();
    while (done.value.load() < posts_per_round)
      std::this_thread::yield();
  }

private:
  void produce()
  {
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_)
        return;
      for (int i = 0; i < posts_per_producer; ++i)
        post_();
      finish_.arrive_and_wait();
    }
  }

  std::function<void()> post_;
  std::barrier<> start_{producers + 1};
  std::barrier<> finish_{producers + 1};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

void BM_engine_loop_post(benchmark::State& state)
{
  auto evt = varnik::async::event::make();
  std::thread loop([&] { evt->loop(); });
  run_count done;
  {
    producer_pool pool([&] {
      evt->send([&done](void*) { done.value.fetch_add(1, std::memory_order_relaxed); }, nullptr);
    });
    for (auto _ : state)
      pool.round(done);
  }
  evt->send([&](void*) { uv_stop(evt->base()); }, nullptr);
  loop.join();
  state.SetItemsProcessed(state.iterations() * posts_per_round);
}

// The peer: a queue under a mutex, drained by an async handle.
struct mutex_queue {
  mutex_queue()
  {
    uv_loop_init(&loop);
    uv_async_init(&loop, &wakeup, &mutex_queue::drain);
    wakeup.data = this;
  }
  ~mutex_queue()
  {
    uv_close(reinterpret_cast<uv_handle_t*>(&wakeup), nullptr);
    uv_run(&loop, UV_RUN_NOWAIT);
    uv_loop_close(&loop);
  }
  void post(std::function<void()> fn)
  {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
    }
    uv_async_send(&wakeup);
  }
  static void drain(uv_async_t* handle)
  {
    auto* self = static_cast<mutex_queue*>(handle->data);
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex);
      batch.swap(self->queue);
    }
    for (auto& fn : batch)
      fn();
  }

  uv_loop_t loop;
  uv_async_t wakeup;
  std::mutex mutex;
  std::vector<std::function<void()>> queue;
};

void BM_mutex_async_post(benchmark::State& state)
{
  mutex_queue q;
  std::thread loop([&] { uv_run(&q.loop, UV_RUN_DEFAULT); });
  run_count done;
  {
    producer_pool pool(
        [&] { q.post([&done] { done.value.fetch_add(1, std::memory_order_relaxed); }); });
    for (auto _ : state)
      pool.round(done);
  }
  q.post([&] { uv_stop(&q.loop); });
  loop.join();
  state.SetItemsProcessed(state.iterations() * posts_per_round);
}

BENCHMARK(BM_engine_loop_post)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mutex_async_post)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.time_of("BM_engine_loop_post");
  const double peer = reporter.time_of("BM_mutex_async_post");
  if (engine > 0 && peer > 0)
    std::printf("engine loop post rate / mutex + uv_async_send post rate: %.2f\n", peer / engine);
  benchmark::Shutdown();
  return 0;
}
