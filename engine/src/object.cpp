#include "object.h"

#include <cassert>

#include "async/timer.h"
#include "env/env.h"

namespace varnik {

namespace {
// Loop thread only, like the registry.
uint64_t next_object_id = 0;

constexpr uint64_t sweep_interval_ms = 1000;
}  // namespace

uint64_t make_object_id()
{
  return next_object_id++;
}

object_mgr& object_mgr::unique()
{
  // Never destroyed: a detached loop thread may still sweep it while the host
  // process exits.
  static object_mgr& registry = *new object_mgr;
  return registry;
}

void object_mgr::push(uint64_t id, object* raw)
{
  // The registry owns the object from here; pushing it a second time would
  // make a second owner, and the object would be freed twice.
  assert(query(id) != raw);
  objects_[id] = std::shared_ptr<object>(raw);
}

void object_mgr::push(object* raw)
{
  push(raw->id(), raw);
}

void object_mgr::push(const std::shared_ptr<object>& obj)
{
  objects_[obj->id()] = obj;
}

void object_mgr::pop(uint64_t id)
{
  // Move the entry out first: the object's destructor may use the registry.
  auto it = objects_.find(id);
  if (it == objects_.end())
    return;
  std::shared_ptr<object> last = std::move(it->second);
  objects_.erase(it);
}

object* object_mgr::query(uint64_t id) const
{
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second.get();
}

object* object_mgr::query(const object* obj) const
{
  return query(obj->id());
}

void object_mgr::init()
{
  // The sweep timer is neither registered nor ever closed.
  async::timer* sweeper = async::timer::make_timer(make_object_id());
  sweeper->open(env::mainevt, sweep_interval_ms, sweep_interval_ms,
                [this](async::timer*) { sweep(); });
}

void object_mgr::sweep()
{
  auto it = objects_.begin();
  while (it != objects_.end()) {
    // Hold a reference while the object runs, in case it pops itself.
    const uint64_t id = it->first;
    std::shared_ptr<object> current = it->second;
    if (current->timeout() && !current->on_timeout()) {
      it = objects_.begin();
      continue;
    }
    // Found again by id: the call may have changed the map around the entry.
    it = objects_.upper_bound(id);
  }
}

void object_mgr::call()
{
  auto it = objects_.begin();
  while (it != objects_.end()) {
    const uint64_t id = it->first;
    std::shared_ptr<object> current = it->second;
    current->on_call();
    it = objects_.upper_bound(id);
  }
}

}  // namespace varnik
