// The device run modes' signal handling: a hang-up, an interrupt, a quit, a
// termination, an abort or a segmentation fault first gives the host its
// routes and DNS servers back, then ends the process.
#pragma once

namespace varnik::capi {

// Installs, once per process, one handler for SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGABRT and SIGSEGV. `restore` runs the host's tunnel-off; it
// allocates and runs programs, so it never runs inside the handler: the
// handler only wakes a thread made here, which runs `restore` and ends the
// process: with status 0 for the four requests to stop, and by the crash
// signal itself (a failure status, with the system's usual crash handling)
// for SIGABRT and SIGSEGV. Later calls do nothing.
void install_signal_handler(void (*restore)());

}  // namespace varnik::capi
