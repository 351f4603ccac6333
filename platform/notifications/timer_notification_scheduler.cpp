/*
 * Holds notifications until their time and then hands them to the notification centre. The public
 * class only forwards to `Timers`, which keeps a map from id to notification and timer and mirrors
 * it in a JSON file. Scheduling arms a timer; when it fires, the clock decides between another
 * wait and delivery. The id travels to the centre as decimal text and is parsed back when a click
 * returns. Nothing is locked, so calls belong on the thread whose event loop runs the timers.
 */
#include "notifications/timer_notification_scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace notifications {

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

qint64 epochMs(Clock::time_point at) { return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count(); }

// JSON numbers are doubles, which hold whole milliseconds exactly up to 2^53, far beyond present
// dates. The keys must match those in fromJson.
QJsonObject toJson(const ScheduledNotification& n) {
  return {{"id", n.id},
          {"title", QString::fromStdString(n.title)},
          {"body", QString::fromStdString(n.body)},
          {"payload", QString::fromStdString(n.payload)},
          {"at_ms", double(epochMs(n.at))},
          {"zone", QString::fromStdString(n.zone)}};
}

// Absent or mistyped values become 0 or empty text. Without `at_ms` the time is 1970, which counts
// as passed.
ScheduledNotification fromJson(const QJsonObject& o) {
  ScheduledNotification n;
  n.id = o.value("id").toInt();
  n.title = o.value("title").toString().toStdString();
  n.body = o.value("body").toString().toStdString();
  n.payload = o.value("payload").toString().toStdString();
  n.at = Clock::time_point(milliseconds(qint64(o.value("at_ms").toDouble())));
  n.zone = o.value("zone").toString().toStdString();
  return n;
}

}  // namespace

// The pending notifications with one single-shot timer each, on the thread
// that made the scheduler.
class TimerNotificationScheduler::Timers final {
 public:
  Timers(std::shared_ptr<UserNotificationCenter> center, std::string file, milliseconds longestWait)
      : center_(std::move(center)), file_(QString::fromStdString(file)), longestWait_(longestWait) {
    // The handler captures `this`, and the centre is shared and may outlive this object, so the
    // destructor has to take the handler back. `onClick_` is looked up at each click, so it may be
    // set later.
    center_->setActivationHandler([this](const std::string& identifier, const std::string& payload) {
      bool ok = false;
      const int id = QString::fromStdString(identifier).toInt(&ok);
      if (ok && onClick_) onClick_(id, payload);
    });
    load();
  }

  ~Timers() { center_->setActivationHandler(nullptr); }

  void schedule(const ScheduledNotification& notification) {
    // Stops and drops the old timer of this id first, so a replaced notification cannot fire at
    // its former time.
    remove(notification.id);
    Entry& entry = pending_[notification.id];
    entry.notification = notification;
    entry.timer = std::make_unique<QTimer>();
    entry.timer->setSingleShot(true);
    // The timer's callback keeps the id and not the entry, and fire() looks the entry up anew.
    const int id = notification.id;
    QObject::connect(entry.timer.get(), &QTimer::timeout, [this, id] { fire(id); });
    arm(entry);
    save();
  }

  void cancel(int id) {
    // An unknown id changes nothing, so the file is not rewritten.
    if (remove(id)) save();
  }

  std::vector<int> ids() const {
    std::vector<int> list;
    for (const auto& [id, entry] : pending_) list.push_back(id);
    return list;
  }

  milliseconds wait(int id) const {
    const auto found = pending_.find(id);
    return found == pending_.end() ? milliseconds(-1) : milliseconds(found->second.timer->interval());
  }

  UserNotificationCenter& center() { return *center_; }
  void setClickHandler(ClickHandler handler) { onClick_ = std::move(handler); }

 private:
  struct Entry {
    ScheduledNotification notification;
    std::unique_ptr<QTimer> timer;
  };

  // The wait until the time, or the longest step towards it; a time that
  // has passed is delivered on the next turn of the loop.
  void arm(Entry& entry) {
    // With 180 ms left and a longest wait of 50 ms, the timer is set to 50. A passed time gives a
    // negative rest, which is raised to 0. The longest wait must not be negative, as std::clamp
    // needs ordered bounds.
    const auto left = std::chrono::duration_cast<milliseconds>(entry.notification.at - Clock::now());
    entry.timer->start(std::clamp(left, milliseconds(0), longestWait_));
  }

  void fire(int id) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    // Reached after an intermediate step, or when the system clock was set back while waiting.
    if (found->second.notification.at > Clock::now()) {
      arm(found->second);
      return;
    }
    // Copied because the entry is erased before the delivery uses it.
    const ScheduledNotification notification = found->second.notification;
    // The timer that called this is deleted on a later turn, not inside its own signal.
    found->second.timer.release()->deleteLater();
    pending_.erase(found);
    // Saved before the delivery: a crash in between loses this notification instead of showing it
    // again at the next start.
    save();
    center_->add({std::to_string(notification.id), notification.title, notification.body, notification.payload});
  }

  bool remove(int id) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    found->second.timer->stop();
    pending_.erase(found);
    return true;
  }

  void load() {
    QFile file(file_);
    if (file_.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    // Text that is not a JSON array yields an empty list, so the scheduler starts with nothing
    // pending.
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& value : list) {
      if (!value.isObject()) continue;
      ScheduledNotification notification = fromJson(value.toObject());
      // Should an id occur twice, the later entry overwrites the earlier one and its timer.
      Entry& entry = pending_[notification.id];
      entry.notification = std::move(notification);
      entry.timer = std::make_unique<QTimer>();
      entry.timer->setSingleShot(true);
      const int id = entry.notification.id;
      QObject::connect(entry.timer.get(), &QTimer::timeout, [this, id] { fire(id); });
      // Only arms: even a time that has passed is delivered from the event loop, after
      // construction.
      arm(entry);
    }
  }

  // Written beside and renamed over, so a crash leaves the old list or the new one.
  void save() const {
    // An empty path keeps the list in memory only.
    if (file_.isEmpty()) return;
    // QSaveFile does not create folders.
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QJsonArray list;
    for (const auto& [id, entry] : pending_) list.append(toJson(entry.notification));
    QSaveFile file(file_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    file.commit();
  }

  std::shared_ptr<UserNotificationCenter> center_;
  QString file_;
  milliseconds longestWait_;
  // Ordered by id, which gives pendingIds() its ascending order.
  std::map<int, Entry> pending_;
  ClickHandler onClick_;
};

TimerNotificationScheduler::TimerNotificationScheduler(std::shared_ptr<UserNotificationCenter> center,
                                                       std::string pendingFile, milliseconds longestWait)
    : timers_(std::make_unique<Timers>(std::move(center), std::move(pendingFile), longestWait)) {}

TimerNotificationScheduler::~TimerNotificationScheduler() = default;

bool TimerNotificationScheduler::permitted() { return timers_->center().available(); }

void TimerNotificationScheduler::schedule(const ScheduledNotification& notification) {
  timers_->schedule(notification);
}

void TimerNotificationScheduler::cancel(int id) { timers_->cancel(id); }

void TimerNotificationScheduler::setClickHandler(ClickHandler handler) { timers_->setClickHandler(std::move(handler)); }

std::vector<int> TimerNotificationScheduler::pendingIds() const { return timers_->ids(); }

std::chrono::milliseconds TimerNotificationScheduler::currentWait(int id) const { return timers_->wait(id); }

}  // namespace notifications
