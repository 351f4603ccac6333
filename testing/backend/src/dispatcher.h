// The one road of every request, whichever front received it: log it, take
// a scripted override if one is queued, else check signature and common
// fields and run the route's handler.
#pragma once

#include "router.h"
#include "scenario.h"

namespace backend {

class Dispatcher {
 public:
  Dispatcher(const Router& router, Scenario& scenario) : router_(router), scenario_(scenario) {}

  // Runs on the front's thread; a delay blocks only that connection.
  ApiReply handle(const ApiRequest& request);

 private:
  ApiReply normalAnswer(const ApiRequest& request, const Route& route) const;

  const Router& router_;
  Scenario& scenario_;
};

}  // namespace backend
