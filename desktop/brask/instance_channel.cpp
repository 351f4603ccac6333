/*
 * Carries one line each way over a local socket: the launcher blocks while it sends a request and
 * waits for the verdict, and the server handles the same exchange through signals. Both ends must
 * derive the socket name from the same identifier and environment, or they will not meet.
 */
#include "instance_channel.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace brask {
namespace {

constexpr int kConnectWaitMs = 2000;
// Applies to each wait separately, so an answer arriving in pieces can take longer in total.
constexpr int kAnswerWaitMs = 5000;
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequestBytes = 64 * 1024;

}  // namespace

// For "brask" and user 1000 this gives "brask.instance" in the runtime directory, or
// "brask.1000.instance" in the shared temporary one, where the user id keeps users apart.
QString instanceSocketName(const std::string& bundleIdentifier) {
  const QString id = QString::fromStdString(bundleIdentifier.empty() ? "brask" : bundleIdentifier);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(id + ".instance");
  return QDir(QDir::tempPath()).filePath(QString("%1.%2.instance").arg(id).arg(getuid()));
}

HandOver handOverToRunningInstance(const QString& socketName, const LaunchRequest& request) {
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(kConnectWaitMs)) return HandOver::noInstance;
  // The newline ends the request; the server answers only once it has a whole line.
  socket.write(QByteArray::fromStdString(request.encode() + "\n"));
  if (!socket.waitForBytesWritten(kAnswerWaitMs)) return HandOver::noAnswer;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAnswerWaitMs)) return HandOver::noAnswer;
  }
  return socket.readLine().trimmed() == "ok" ? HandOver::delivered : HandOver::noAnswer;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
  // Must be set before listen, which applies it when creating the socket.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

bool InstanceServer::listen(const QString& socketName) { return server_.listen(socketName); }

void InstanceServer::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A partial line stays buffered until the next readyRead.
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
      }
      const std::optional<LaunchRequest> request = LaunchRequest::decode(socket->readLine().toStdString());
      socket->write(request ? "ok\n" : "error\n");
      socket->disconnectFromServer();
      if (request) emit requested(*request);
    });
  }
}

}  // namespace brask
