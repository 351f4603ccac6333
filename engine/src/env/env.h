// What the engine knows about its process, the process loop, and the
// one-time initialisation that brings the engine up in a fixed order.
#pragma once

#include <memory>
#include <string>

#include "async/event.h"

namespace varnik::env {

// The working directory, "/", and the program name.
extern std::string app;
// The program name in lower case.
extern std::string program;
// `app` up to and including its last "/".
extern std::string dir;
// `dir` followed by "tls/".
extern std::string dir_tls;
// The engine status word: 0 once init has run.
extern int status;

// The one engine loop of the process, made while the library is loaded. It
// is never destroyed: a detached loop thread may still run inside it while
// the process exits.
extern const std::shared_ptr<async::event>& mainevt;

// Once per process (whoever calls first): paths, the registry sweep, options.
void init();
// Runs the process loop on the calling thread until it stops.
int loop();
// Fills app, program, dir and dir_tls; returns 0.
int init_path();

}  // namespace varnik::env
