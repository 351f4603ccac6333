#pragma once

#include <atomic>
#include <memory>

namespace dispatch {

// The one-shot claim of an operation that several parties may end (its
// reply, an error handler, a readiness failure, its deadline): the first to
// claim wins and acts, every later claimer loses and does nothing. Shared by
// all of them, so it lives until the last one has run.
class OnceFlag {
 public:
  static std::shared_ptr<OnceFlag> make() { return std::make_shared<OnceFlag>(); }

  // Atomic test-and-set: true only for the first caller, on any thread.
  bool claim() { return !claimed_.exchange(true); }
  bool claimed() const { return claimed_.load(); }

 private:
  std::atomic<bool> claimed_{false};
};

}  // namespace dispatch
