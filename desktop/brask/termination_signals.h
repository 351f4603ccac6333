#pragma once

namespace brask {

// Turns SIGTERM, SIGINT and SIGHUP into an ordinary quit of the event loop,
// so that the delegate's quit-time work runs as it does for the quit command.
// Call once, on the UI thread, after the application object exists.
void quitOnTerminationSignals();

}  // namespace brask
