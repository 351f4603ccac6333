#pragma once

#include <functional>

namespace brask {

// What the application delegate needs of the VPN channel plug-in at quit: the
// back end it runs on, and the helper turn-off. `turnOffForExit` marks the
// tunnel off, asks the helper to turn it off and calls `done` once when that
// has ended in any way (reply, connection failure, no helper). The delegate
// blocks the UI thread while it waits, so `done` is called from the queue
// where the helper's answer arrives, never through the main queue.
class ExitTurnOff {
 public:
  virtual ~ExitTurnOff() = default;
  // True on the NetworkExtension back end, whose tunnel outlives the program.
  virtual bool hasPacketTunnel() const = 0;
  virtual void turnOffForExit(std::function<void()> done) = 0;
};

}  // namespace brask
