#pragma once

// The backend's per-user inbox. `InAppMessages` fetches the messages of the
// current user, makes a record of each and hands the list to the account
// model's message store (messages by language, the user's read map, the
// unread count). Read marks live on this device only, per user id, in the
// setting "readInAppMsgMetaByUid".
//
// Each fetch remembers whose it is: a reply that arrives after another user
// became current is dropped, so one user's messages never show as another's.
// Runs on the UI thread.

#include "foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

class ApiClient;
class AppContext;
class SettingsStore;
class UserModel;

// One message as the app keeps and shows it.
struct InAppMessage {
    // The raw id as received (a number or a text).
    Json id;
    QString title;
    QString message;
    std::optional<QDateTime> date;
    std::optional<QString> route;

    QString idText() const { return textOf(id); }
    Json toJson() const;
    static InAppMessage fromJson(const Json& record);
};

class InAppMessages final {
public:
    // The messages are fetched and counted in the language of `appContext`.
    InAppMessages(std::shared_ptr<ApiClient> client, std::shared_ptr<SettingsStore> settings,
                  std::shared_ptr<const AppContext> appContext);

    // Fetches the current user's messages when the fetch registry says
    // they are due; failures go to the account model's error handling.
    QCoro::Task<> fetch(std::shared_ptr<UserModel> model);
    // The raw messages of "/api/v3/in-app-message/get".
    static QCoro::Task<Json> request(ApiClient& client, QString token);

    // The whole persisted read state (user id -> message id -> metadata);
    // an empty map when it is missing or unreadable.
    Json readStateMap() const;
    // Makes `map` the current user's read map and stores it; nothing for a
    // user without an id (or with the id "0").
    void saveReadState(UserModel& model, const Json& map);

private:
    std::shared_ptr<ApiClient> client_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<const AppContext> appContext_;
};

// The records of a reply's messages; an element whose "message" is not an
// object is dropped. Throws for a "created_at" that is not text.
QList<InAppMessage> messageRecordsOf(const Json& rawMessages);

// The account model's message store, which keeps the messages per language.
// The current user's read map (a copy), or empty for a user without an id.
Json appStateNoticeMeta(const UserModel& model, const Json& readState);
// Sorts by date (newest first, undated last), stores under `language`,
// recounts and notifies.
void appStateSetNotices(UserModel& model, QList<InAppMessage> messages, const QString& language);
int appStateCountUnread(const UserModel& model, const QString& language);
QList<InAppMessage> appStateMessages(const UserModel& model, const QString& language);

// The date shown for a message ("yyyy-MM-dd"): the account's creation date
// when the message is older than the signed-in account; empty without a date.
QString formatMessageDate(const std::optional<QDateTime>& date, const std::optional<QDateTime>& accountCreated);

// Tags replaced by a blank, white-space runs collapsed, ends trimmed.
QString plainMessageText(const QString& text);
// White-space runs collapsed and ends trimmed.
QString collapsedText(const QString& text);

}  // namespace app
