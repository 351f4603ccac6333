// The plain-HTTP control port for tests that run the backend as a separate
// process: the same override queue and request log as the in-process API.
//
//   POST   /overrides?path=P   body: the override as JSON    queue one
//   DELETE /overrides                                        clear all
//   GET    /log                                              JSON lines
//   DELETE /log                                              clear
//   GET    /ports                                            {"https": [...], "message": p}
//   PUT    /configuration  body: {"config", "by_language"}   lay over the configuration
//   PUT    /configuration?variant=V                          lay the stored variant V over
//   POST   /plans/end?uid=U&seconds=N                        account U's plan ends N s from now
//   POST   /reset                                            ledger back to its seed
//   POST   /clock              body: {"offset_seconds": n}   move the server's clock
//   GET    /ledger                                           the ledger as JSON
//   GET    /outbox                                           the codes sent, as JSON
//   POST   /orders/state?oid=O&state=S                       settle or change an order
//   POST   /agents/state?uid=U&state=S                       the agent record's status
//   POST   /points?uid=U&points=N                            the points balance
//   GET    /cards                                            the store-credit cards, as JSON
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "data_store.h"
#include "ledger.h"
#include "live_configuration.h"
#include "scenario.h"

namespace httplib {
class Server;
}

namespace backend {

class ControlFront {
 public:
  ControlFront(Scenario& scenario, LiveConfiguration& live, Ledger& ledger, const DataStore& data,
               std::string portsJson);
  ~ControlFront();

  uint16_t bind(const std::string& address, uint16_t port);
  void start();
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  Scenario& scenario_;
  LiveConfiguration& live_;
  Ledger& ledger_;
  const DataStore& data_;
  std::string portsJson_;
};

}  // namespace backend
