// Engine objects, their process-wide registry, and the result value of every
// engine completion callback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace varnik {

// What kind of failure an error is, for callers that act on the kind: they
// compare the code, never the text.
enum class error_code {
  none,           // success
  failed,         // any failure without a kind of its own
  out_of_memory,  // a buffer, context or session could not be made
  no_data,        // a datagram socket has nothing more to read now
  empty_packet,   // a datagram of zero bytes arrived
};

// The result of an engine operation: ok, or a failure with a code and a text
// that names the component and operation first ("tcp connect ECONNREFUSED").
class error {
public:
  static error ok() { return error(error_code::none, {}); }
  static error fail(std::string text) { return error(error_code::failed, std::move(text)); }
  static error fail(error_code code, std::string text)
  {
    return error(code == error_code::none ? error_code::failed : code, std::move(text));
  }
  static error out_of_memory() { return error(error_code::out_of_memory, "out of memory"); }

  bool is_ok() const { return code_ == error_code::none; }
  bool is_fail() const { return !is_ok(); }
  error_code code() const { return code_; }
  const std::string& text() const { return text_; }

private:
  error(error_code code, std::string text) : code_(code), text_(std::move(text)) {}

  error_code code_;
  std::string text_;
};

// Base of every long-lived engine thing. Sockets, timers and polls carry the
// id of their owner, so that a callback can find the owner again in the
// registry and do nothing once the owner has gone.
class object {
public:
  explicit object(bool timeout = false) : timeout_(timeout) {}
  object(uint64_t id, bool timeout) : id_(id), timeout_(timeout) {}
  virtual ~object() = default;

  // Called by the registry sweep once a second when the timeout flag is set.
  // Returns false when the object has closed itself and left the registry.
  virtual bool on_timeout() { return true; }
  // Periodic hook of the packet interface's tick.
  virtual void on_call() {}

  uint64_t id() const { return id_; }
  object* set_id(uint64_t id)
  {
    id_ = id;
    return this;
  }
  bool timeout() const { return timeout_; }

private:
  uint64_t id_ = 0;
  bool timeout_ = false;
};

// The registry of owners by id. It belongs to the engine loop thread (and to
// the one-time initialisation before the loop runs): it has no lock.
class object_mgr {
public:
  static object_mgr& unique();

  // Each form replaces an existing entry of the same id.
  void push(uint64_t id, object* raw);
  void push(object* raw);
  void push(const std::shared_ptr<object>& obj);
  // Removes the entry; the object is destroyed when that was its last owner.
  void pop(uint64_t id);
  object* query(uint64_t id) const;
  // Looks up the registered object under the given object's id, which for a
  // socket or timer is its owner's id.
  object* query(const object* obj) const;

  // Opens the once-a-second sweep timer on the process loop.
  void init();
  // One sweep: on_timeout on every flagged object in ascending id order,
  // starting over whenever an object reports that it has closed itself.
  void sweep();
  // on_call on every object in ascending id order (the packet interface's
  // tick). An object may pop itself or others meanwhile.
  void call();

private:
  object_mgr() = default;

  std::map<uint64_t, std::shared_ptr<object>> objects_;
};

// The next id of the process; the counter starts at 0 and only grows.
uint64_t make_object_id();

}  // namespace varnik
