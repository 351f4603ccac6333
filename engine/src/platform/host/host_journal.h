// The host-state journal: the record of the host changes that a tunnel-on or
// a proxy-on is making, kept on disk so that they can be undone after any
// death of the process that made them (SIGKILL, the out-of-memory killer, a
// crash its signal handler cannot catch, a power cut).
//
// A record names every change it is about to make and what the host had
// before (the earlier resolv.conf, the IPv6 switch's earlier value, the
// routes to add, the service whose DNS servers and auto-proxy change). It is
// written before the first change, updated as each change is made and as
// each is undone again, and removed only once the host is whole again. The
// file is the engine's own: 0600 in a folder of 0700, both belonging to the
// process's user (root), written under a temporary name, flushed to disk
// and renamed over the old one, so that a crash leaves the old record or the
// new one, never half of one.
//
// A process that is not root keeps its record in memory only: it cannot
// change the host, and a record of another user must never be trusted by
// root. Used only from the host's control thread, like the layer it serves.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varnik::platform {

class host_journal {
public:
  using record = nlohmann::json;

  // The engine's state folder: CORE_STATE_DIR from the environment, else
  // "/var/lib/core". The journal lives in its "host" folder.
  static std::string state_dir();
  static std::string default_folder();

  // `folder` "" keeps the record in memory only.
  explicit host_journal(std::string folder = "") : folder_(std::move(folder)) {}

  void set_folder(std::string folder) { folder_ = std::move(folder); }
  const std::string& folder() const { return folder_; }
  // The record's file, "" for a record in memory only.
  std::string path() const;

  // Starts the record of a new sequence (`mode` "tunnel" or "proxy") whose
  // changes, in the order they will be made, are the objects of `changes`,
  // each with its name under "change". None is done yet. False when the
  // record could not be written: the caller then changes nothing.
  bool begin(const std::string& system, const std::string& mode, nlohmann::json changes);
  // The change `name` has been made.
  void done(const std::string& name);
  // The change `name` has been undone: it leaves the record.
  void undone(const std::string& name);
  // Removes this process's record, in memory and on disk, once the host is
  // whole again. Without a record of its own nothing is removed: a file left
  // by an earlier process goes only through its replay.
  void clear();

  // The record this process is keeping, or null.
  const record* current() const { return record_ ? &*record_ : nullptr; }
  // The record on disk, which an earlier process left when the host was not
  // whole again at its end; nothing when there is none. A file that is not
  // the engine's own (another owner, open to others, a symbolic link) is
  // refused with a log line and left where it is.
  std::optional<record> read_file() const;
  // Takes a record read from disk as this process's own, to undo it.
  void adopt(record r) { record_ = std::move(r); }
  // Whether the record was written by a process that still runs and is not
  // this one: another engine owns the host changes then.
  static bool writer_alive(const record& r);
  // The start time of process `pid` in clock ticks since boot, "" when it
  // does not run. With the pid it names one process for as long as the
  // machine runs: a pid used again gets another time.
  static std::string process_start(long pid);

private:
  bool write();
  // Ends the process with SIGKILL when CORE_HOST_TEST_STOP names `event`
  // ("done:<change>" or "undone:<change>"): the tests' way to stop the
  // engine at an exact moment of its host changes.
  static void test_stop(const std::string& event);

  std::string folder_;
  std::optional<record> record_;
};

}  // namespace varnik::platform
