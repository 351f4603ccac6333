// The threads that run the crypto of TLS client handshakes (key shares,
// the key schedule, the server's signature and certificate checks) off the
// engine loop, so that a burst of new flows does not hold up every other
// flow's bytes. The loop hands over a socket's session for one step and
// takes it back when the step's result arrives: one thread owns a session
// at a time, and the loop moves only the bytes. Process-wide, made on first
// use and never destroyed (a loop thread may still connect while the
// process runs its exit handlers).
#pragma once

#include <cstddef>

namespace varnik::async::net {

class handshake_pool {
public:
  using step_fn = void (*)(void* job);

  // The pool of the process.
  static handshake_pool& shared();

  // Whether steps run on the pool at all: with one processor to run on,
  // the hand-over would only add to the loop's work.
  bool enabled() const { return threads_ > 0; }
  size_t threads() const { return threads_; }

  // Any thread: runs `step(job)` on one of the pool's threads, soon. The
  // step itself tells its owner that it has finished (a post to its loop)
  // and must not touch the job after that.
  void run(void* job, step_fn step);

private:
  explicit handshake_pool(size_t threads);
  struct queue;

  queue* queue_;
  size_t threads_;
};

}  // namespace varnik::async::net
