#pragma once

#include "launch_request.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace brask {

// One running program per user and bundle identifier: the running program
// listens on a local socket, and a later launch hands it its LaunchRequest
// there and ends. The socket lies in the user's runtime directory
// (XDG_RUNTIME_DIR) when there is one, else in the temporary directory with
// the user id in its name; only the user may connect to it.
QString instanceSocketName(const std::string& bundleIdentifier);

enum class HandOver {
  delivered,   // the running program took the request
  noInstance,  // nothing listens (or only a stale socket is left)
  noAnswer,    // something listens but did not take the request
};

// Blocking; for the start of a launch, before the event loop runs.
HandOver handOverToRunningInstance(const QString& socketName, const LaunchRequest& request);

// The running program's end. Each connection carries one request line and is
// answered "ok" (taken) or "error" (unreadable); the request is then emitted.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(QObject* parent = nullptr);

  // Replaces whatever socket file has the name, so a running program is
  // asked first (handOverToRunningInstance).
  bool listen(const QString& socketName);
  QString errorString() const { return server_.errorString(); }

 signals:
  void requested(const brask::LaunchRequest& request);

 private:
  void accept();

  QLocalServer server_;
};

}  // namespace brask
