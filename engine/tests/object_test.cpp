/*
 * Checks who owns an object in the process-wide registry and how a sweep copes with objects that
 * leave during it. Probes report through pointers to a test's local counters, so each test pops
 * what it pushed before those locals go away. A raw pointer handed to push belongs to the
 * registry, while a shared one can outlive its entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "object.h"

namespace {

using varnik::make_object_id;
using varnik::object;
using varnik::object_mgr;

// Counts its destruction and its sweep calls; optionally leaves the registry
// from inside on_timeout, as an expiring flow does.
class probe : public object {
public:
  probe(uint64_t id, bool timeout, int* destroyed, std::vector<uint64_t>* calls = nullptr,
        bool closes_itself = false)
      : object(id, timeout), destroyed_(destroyed), calls_(calls), closes_itself_(closes_itself)
  {}
  ~probe() override { ++*destroyed_; }

  bool on_timeout() override
  {
    // Recorded before the pop below, which may release the last reference to this probe.
    if (calls_)
      calls_->push_back(id());
    if (!closes_itself_)
      return true;
    object_mgr::unique().pop(id());
    // Tells the sweep that the registry changed under it; no member is touched after the pop.
    return false;
  }

private:
  int* destroyed_;
  std::vector<uint64_t>* calls_;
  bool closes_itself_;
};

TEST(object_mgr, push_replaces_and_pop_releases)
{
  auto& registry = object_mgr::unique();
  int destroyed = 0;
  const uint64_t id = make_object_id();
  registry.push(new probe(id, false, &destroyed));
  auto* second = new probe(id, false, &destroyed);
  registry.push(id, second);
  EXPECT_EQ(destroyed, 1) << "the replaced object is released";
  EXPECT_EQ(registry.query(id), second);

  registry.pop(id);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(registry.query(id), nullptr);
  registry.pop(id);  // an absent id does nothing
  EXPECT_EQ(destroyed, 2);
}

TEST(object_mgr, query_with_a_socket_finds_its_owner)
{
  auto& registry = object_mgr::unique();
  int destroyed = 0;
  auto owner = std::make_shared<probe>(make_object_id(), false, &destroyed);
  registry.push(owner);
  // A socket carries its owner's id but is not registered itself.
  object socket(owner->id(), false);
  // The lookup goes by the id the socket carries, not by its address.
  EXPECT_EQ(registry.query(&socket), owner.get());

  registry.pop(owner->id());
  EXPECT_EQ(registry.query(&socket), nullptr) << "a late callback finds no owner";
  EXPECT_EQ(destroyed, 0) << "the test still holds a reference";
}

TEST(object_mgr, ids_only_grow)
{
  const uint64_t a = make_object_id();
  const uint64_t b = make_object_id();
  // Exact only while nothing else draws an id between the two calls.
  EXPECT_EQ(b, a + 1);
}

TEST(object_mgr, sweep_restarts_after_an_object_closes_itself)
{
  auto& registry = object_mgr::unique();
  int destroyed = 0;
  std::vector<uint64_t> calls;
  // Ids are drawn in rising order, which fixes the visiting order expected below.
  const uint64_t first = make_object_id();
  const uint64_t closing = make_object_id();
  const uint64_t quiet = make_object_id();
  const uint64_t last = make_object_id();
  registry.push(new probe(first, true, &destroyed, &calls));
  registry.push(new probe(closing, true, &destroyed, &calls, true));
  registry.push(new probe(quiet, false, &destroyed, &calls));
  registry.push(new probe(last, true, &destroyed, &calls));

  registry.sweep();

  // The restart visits `first` again; the unflagged object is never called.
  EXPECT_EQ(calls, (std::vector<uint64_t>{first, closing, first, last}));
  EXPECT_EQ(registry.query(closing), nullptr);
  EXPECT_EQ(destroyed, 1);

  registry.pop(first);
  registry.pop(quiet);
  registry.pop(last);
  // One probe went during the sweep and three with these pops, which makes four.
  EXPECT_EQ(destroyed, 4);
}

}  // namespace
