#include "embedding/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace embedding {

struct BinaryMessenger::Link {
  std::mutex mutex;
  std::array<std::map<std::string, BinaryMessageHandler>, 2> handlers;
  std::array<bool, 2> alive{true, true};
};

namespace {

// Hands `work` to the UI thread's event loop. Without an application object
// there is no loop to deliver on, which is a programming error of the host.
void postToUiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    std::fprintf(stderr, "embedding: message dropped, no application object to deliver it on\n");
    return;
  }
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> BinaryMessenger::makePair() {
  auto link = std::make_shared<Link>();
  return {std::unique_ptr<BinaryMessenger>(new BinaryMessenger(link, 0)),
          std::unique_ptr<BinaryMessenger>(new BinaryMessenger(link, 1))};
}

BinaryMessenger::BinaryMessenger(std::shared_ptr<Link> link, int side) : link_(std::move(link)), side_(side) {}

BinaryMessenger::~BinaryMessenger() {
  std::lock_guard lock(link_->mutex);
  link_->alive[side_] = false;
  link_->handlers[side_].clear();
}

void BinaryMessenger::send(const std::string& channel, std::string message, BinaryReply reply) {
  std::weak_ptr<Link> weak = link_;
  const int sender = side_;
  const int receiver = 1 - side_;

  // The reply handed to the receiving handler: it travels back through the
  // loop, at most once, and only while the sending end still exists.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  BinaryReply back = [weak, sender, replied, reply = std::move(reply)](std::string answer) {
    if (replied->exchange(true) || !reply) return;
    postToUiThread([weak, sender, reply, answer = std::move(answer)]() mutable {
      std::shared_ptr<Link> link = weak.lock();
      if (!link) return;
      {
        std::lock_guard lock(link->mutex);
        if (!link->alive[sender]) return;
      }
      reply(std::move(answer));
    });
  };

  postToUiThread([weak, receiver, channel, message = std::move(message), back = std::move(back)]() {
    std::shared_ptr<Link> link = weak.lock();
    if (!link) return;
    BinaryMessageHandler handler;
    {
      std::lock_guard lock(link->mutex);
      auto found = link->handlers[receiver].find(channel);
      if (found != link->handlers[receiver].end()) handler = found->second;
    }
    if (handler) {
      handler(message, back);
    } else {
      back({});
    }
  });
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  std::lock_guard lock(link_->mutex);
  if (handler) {
    link_->handlers[side_][channel] = std::move(handler);
  } else {
    link_->handlers[side_].erase(channel);
  }
}

}  // namespace embedding
